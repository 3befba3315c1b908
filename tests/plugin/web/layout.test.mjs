// The page at the editor's sizes, in the light and dark themes, learning and learned: nothing
// leaves the window, and a screenshot of each for a person to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchBrowser, openPage, openEditor, settle, call, scvfd, samfd, screenshotDir } from './support.mjs';

let chromium;
before(async () => (chromium = await launchBrowser()));
after(async () => chromium.close());

const kLevels = [-28.4, -31.2, -33.9, -35.1, -33.0, -38.6];
const kGains = [2.4, -1.2, 0.3, 3.7, -4.6, -7.9];

async function learned(page)
{
    await call(page, samfd(50, { status: 5 }));
    for (let band = 0; band < 6; band++)
        await call(page, scvfd(90 + band, kLevels[band]), scvfd(100 + band, kGains[band]));
    await settle(page, 3100); // the animation's peaks fall
    for (let band = 0; band < 6; band++)
        await call(page, scvfd(90 + band, kLevels[band]), scvfd(100 + band, kGains[band]));
    await settle(page, 50);
}

const kSizes = [[800, 370], [1600, 740], [1000, 462], [400, 185]];

// The page's looks: the learning animation in light and dark, and learned levels and gains.
const kStates = [
    { name: 'light', info: { dark: 1 }, status: 0 },
    { name: 'dark', info: { dark: 2 }, status: 1 },
    { name: 'learned', info: { dark: 1 }, status: 5 },
    { name: 'learned-dark', info: { dark: 2 }, status: 5 },
];

// In every state at every size nothing leaves the window; each case leaves a screenshot in the
// screenshot folder for a person to look at.
test('nothing leaves the window; meters, faders, boxes and footer sit inside it', async (t) => {
    const dir = screenshotDir();
    for (const [width, height] of kSizes)
    {
        for (const state of kStates)
        {
            await t.test(`${state.name} ${width} x ${height}`, async () => {
                const page = await openPage(chromium.browser, { width, height });
                await openEditor(page, { info: state.info, status: state.status, values: [0, 0.62, 0.85, 0.4] });
                for (let band = 0; band < 6; band++)
                    await call(page, scvfd(100 + band, state.status === 5 ? kGains[band] : 0));
                if (state.status === 5)
                    await learned(page);
                else
                    await settle(page, 900);
                await page.screenshot({ path: path.join(dir, `page-${state.name}-${width}x${height}.png`) });
                const report = await page.evaluate(() => {
                    const w = document.documentElement.clientWidth;
                    const h = document.documentElement.clientHeight;
                    const inside = (el) => {
                        const r = el.getBoundingClientRect();
                        return r.width > 0 && r.height > 0 && r.left >= -0.5 && r.top >= -0.5 && r.right <= w + 0.5 &&
                               r.bottom <= h + 0.5;
                    };
                    const named = ['#amount', '#brightness', '#amount-val', '#brightness-val', '#high-pass',
                                   '#btn-reset', '#msg-status', '.row.p-2 .plug-logo', '.row.p-2 .tarvik-logo'];
                    for (let i = 1; i <= 6; i++)
                        named.push(`#band${i}-meter`, `#band${i}-eq`);
                    const outside = [];
                    for (const selector of named)
                    {
                        const el = document.querySelector(selector);
                        if (!el || !inside(el))
                            outside.push(selector);
                    }
                    // Everything drawn: every innermost element (texts, segments, meter labels,
                    // images, boxes). Layout boxes around them may reach past the edge without
                    // drawing there.
                    for (const el of document.querySelectorAll('#t-st *'))
                    {
                        const r = el.getBoundingClientRect();
                        if (el.childElementCount === 0 && r.width > 0 && r.height > 0 && !inside(el))
                            outside.push(`${el.tagName.toLowerCase()}#${el.id}.${el.className} ${JSON.stringify([r.left, r.top, r.right, r.bottom])}`);
                    }
                    const scroller = document.scrollingElement;
                    return { outside, scrolls: scroller.scrollWidth > w || scroller.scrollHeight > h, named: named.length };
                });
                assert.equal(report.named, 21, 'twelve meters, two faders, three boxes, the button, the status and two logos');
                assert.deepEqual(report.outside, []);
                assert.equal(report.scrolls, false);
                await page.close();
            });
        }
    }
});
