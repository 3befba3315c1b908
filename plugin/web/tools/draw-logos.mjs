// Draws the page's two logo images (the product name and the maker name in the page's yellow on
// a transparent ground) with the page's own heading face, in headless Chromium:
//
//   node plugin/web/tools/draw-logos.mjs
//
// writes plugin/web/images/plug-logo.png (654 x 137) and tarvik-logo.png (526 x 135).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');
const font = pathToFileURL(path.join(root, 'node_modules/@fontsource/oxanium/files/oxanium-latin-400-normal.woff'));

const logos = [
    { file: 'plug-logo.png', width: 654, height: 137, text: 'TARVIK SORVELIN', size: 66, rule: true },
    { file: 'tarvik-logo.png', width: 526, height: 135, text: 'TARVIK', size: 104, rule: false },
];

function pageFor(logo)
{
    const rule = logo.rule ? '<div class="rule"></div>' : '';
    return `<!DOCTYPE html><html><head><style>
@font-face { font-family: "Oxanium"; src: url("${font}") format("woff"); }
html, body { margin: 0; background: transparent; }
.logo { width: ${logo.width}px; height: ${logo.height}px; display: flex; flex-direction: column;
        align-items: center; justify-content: center; color: rgb(255,205,67); font-family: "Oxanium";
        font-size: ${logo.size}px; letter-spacing: 0.06em; line-height: 1; }
.rule { width: 92%; height: 8px; margin-top: 12px; background: rgb(255,205,67); border-radius: 4px; }
</style></head><body><div class="logo"><div>${logo.text}</div>${rule}</div></body></html>`;
}

const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvik-logos-'));
const browser = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try
{
    const page = await browser.newPage();
    for (const logo of logos)
    {
        const htmlFile = path.join(userDataDir, 'logo.html');
        fs.writeFileSync(htmlFile, pageFor(logo));
        await page.setViewportSize({ width: logo.width, height: logo.height });
        await page.goto(pathToFileURL(htmlFile).href);
        await page.evaluate(() => document.fonts.ready);
        await page.locator('.logo').screenshot({ path: path.join(root, 'plugin/web/images', logo.file),
                                                 omitBackground: true });
    }
}
finally
{
    await browser.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
}
