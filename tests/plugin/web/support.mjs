// Shared fixture of the page's browser tests: Debian's Chromium through playwright-core, the
// inlined editor document served under a test origin, a recorder in place of the plug-in's
// IPlugSendMsg, the page clock, a seeded Math.random, and the plug-in's script calls written as
// the plug-in's bridge writes them. A script error in any page fails the test it happened in.
import { afterEach } from 'node:test';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { inlinePage } from '../../../plugin/web/tools/inline.mjs';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

const kChromiumArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                       '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// The document the build embeds (TARVIK_EDITOR_PAGE), or one inlined here from the sources.
export function editorDocument()
{
    const built = process.env.TARVIK_EDITOR_PAGE;
    if (built)
        return fs.readFileSync(built, 'utf8');
    return inlinePage(path.join(root, 'plugin/web/index.html'), root);
}

// One browser per test file, on a fresh profile folder of its own.
export async function launchBrowser()
{
    const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvik-page-'));
    const context = await chromium.launchPersistentContext(userDataDir, {
        executablePath: process.env.TARVIK_CHROMIUM || '/usr/bin/chromium',
        headless: true,
        args: kChromiumArgs,
    });
    const browser = context.browser();
    return {
        browser,
        async close()
        {
            await context.close();
            fs.rmSync(userDataDir, { recursive: true, force: true });
        },
    };
}

// A deterministic generator in place of Math.random (mulberry32).
function seedRandom(seed)
{
    let state = seed >>> 0;
    Math.random = () => {
        state = (state + 0x6d2b79f5) >>> 0;
        let t = state;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

function recordSentMessages()
{
    window.__sent = [];
    window.IPlugSendMsg = (message) => window.__sent.push(JSON.parse(JSON.stringify(message)));
}

const kOrigin = 'http://editor.test/';

// Uncaught script errors of the pages opened since the last check.
const pageErrors = [];
afterEach(() => {
    const errors = pageErrors.splice(0);
    if (errors.length)
        throw new Error(`script errors in the page:\n${errors.join('\n')}`);
});

// Opens the editor page in a window of the given size on a 1920 x 1080 screen (or the given
// screen height). The page clock is paused at 1000 ms before the page exists, so every document
// starts from the same clock: timers run only through page.clock.runFor, and the glue's hand-over
// waits for the first settle().
export async function openPage(browser, options = {})
{
    const { width = 800, height = 370, screenHeight = 1080, colorScheme = 'light', seed = 1,
            html = editorDocument(), plugin = true, hasTouch = false } = options;
    const context = await browser.newContext({
        viewport: { width, height },
        screen: { width: 1920, height: screenHeight },
        colorScheme,
        deviceScaleFactor: 1,
        hasTouch,
    });
    // Pausing installs the clock; with no document open yet, nothing is evaluated now, so no real
    // time can pass between installing and pausing.
    await context.clock.pauseAt(1000);
    const page = await context.newPage();
    page.on('pageerror', (error) => pageErrors.push(error.stack || String(error)));
    await page.addInitScript(seedRandom, seed);
    if (plugin)
        await page.addInitScript(recordSentMessages);
    await page.route(kOrigin, (route) => route.fulfill({ contentType: 'text/html; charset=utf-8', body: html }));
    await page.goto(kOrigin);
    return page;
}

// Lets the page's timers and animation frames run for the given page time.
export async function settle(page, ms = 50)
{
    await page.clock.runFor(ms);
}

// ---- the plug-in's script calls, in the bridge's formats --------------------------------------

const base64 = (text) => Buffer.from(text, 'utf8').toString('base64');

export const spvfd = (paramIdx, value) => `SPVFD(${paramIdx}, ${value.toFixed(6)})`;
export const scvfd = (ctrlTag, value) => `SCVFD(${ctrlTag}, ${value.toFixed(6)})`;
export function samfd(msgTag, payload)
{
    const data = typeof payload === 'string' ? payload : JSON.stringify(payload);
    const text = base64(data);
    return `SAMFD(${msgTag}, ${text.length + 1}, "${text}")`;
}
// A payload given as raw bytes (for bytes that are not UTF-8).
export function samfdBytes(msgTag, bytes)
{
    const text = Buffer.from(bytes).toString('base64');
    return `SAMFD(${msgTag}, ${text.length + 1}, "${text}")`;
}

// The parameter description message as the plug-in writes it (compact, keys sorted).
export const kParameterDescriptions =
    '{"id":"params","params":[' +
    '{"default":0.0,"displayType":0,"id":0,"label":"","max":1.0,"min":0.0,"name":"Reset","rate":"control","step":1.0,"type":"bool"},' +
    '{"default":0.0,"displayType":0,"id":1,"label":"%","max":100.0,"min":-100.0,"name":"Dark - Bright","rate":"control","step":1.0,"type":"float"},' +
    '{"default":100.0,"displayType":0,"id":2,"label":"%","max":100.0,"min":0.0,"name":"EQ Amount","rate":"control","step":1.0,"type":"float"},' +
    '{"default":20.0,"displayType":1,"id":3,"label":"Hz","max":20000.0,"min":20.0,"name":"High pass","rate":"control","step":0.1,"type":"float"}]}';

export function pluginInfo(fields = {})
{
    return { buildDate: 'Dec 12 2026', copyright: 'Copyright 2026 Tarvik', dark: 0, factoryPresets: ['Empty'],
             height: 370, manufacturer: 'Tarvik', name: 'TarvikSorvelin', trackname: '', version: '1.1.2',
             width: 800, ...fields };
}

// Evaluates the plug-in's script calls in the page, one at a time, in order.
export async function call(page, ...scripts)
{
    for (const script of scripts)
        await page.evaluate(script);
}

// The plug-in's side of an editor opening: the descriptions, every parameter value, the
// plug-in information, the user presets and the last status; then the hand-over runs.
export async function openEditor(page, { values = [0, 0.5, 1, 0], info = {}, presets = [], status = -1 } = {})
{
    await call(page, samfd(-1, kParameterDescriptions), ...values.map((v, i) => spvfd(i, v)),
               samfd(-2, pluginInfo(info)), samfd(200, presets), samfd(50, { status }));
    await settle(page);
}

// What the page sent since the last call, with SAMFUI payloads decoded as UTF-8 text.
export async function takeSent(page)
{
    const sent = await page.evaluate(() => window.__sent.splice(0));
    return sent.map((m) => (m.msg === 'SAMFUI' ? { ...m, text: Buffer.from(m.data, 'base64').toString('utf8') } : m));
}

// The values of the lit segments of a meter, top to bottom.
export function litSegments(page, meterId)
{
    return page.evaluate((id) => Array.from(document.querySelectorAll(`#${id} p.meter-on`), (p) => Number(p.dataset.value)),
                        meterId);
}

export function range(from, to)
{
    const out = [];
    for (let v = from; from <= to ? v <= to : v >= to; v += from <= to ? 1 : -1)
        out.push(v);
    return out;
}

export function screenshotDir()
{
    const dir = process.env.TARVIK_SCREENSHOT_DIR || path.join(os.tmpdir(), 'tarvik-page-screenshots');
    fs.mkdirSync(dir, { recursive: true });
    return dir;
}
