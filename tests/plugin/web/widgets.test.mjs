// The page's controls under a real pointer and keyboard: faders, the high-pass box, the reset
// button and the segment meters, with what each sends to the plug-in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, openEditor, settle, call, spvfd, scvfd, samfd, takeSent, litSegments,
         range } from './support.mjs';

let chromium;
before(async () => (chromium = await launchBrowser()));
after(async () => chromium.close());

const sentValues = (sent, paramIdx) => sent.filter((m) => m.msg === 'SPVFUI' && m.paramIdx === paramIdx).map((m) => m.value);
const near = (actual, expected, tolerance, what) =>
    assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual}, expected ${expected}`);

const kLog1000 = Math.log(1000);
const highPassNormalised = (hz) => (Math.log(hz) - Math.log(20)) / kLog1000;

// Drags the "amount" fader up from its bottom edge by a fraction of its height.
async function dragAmount(page, fraction, { shift = false, shiftRepeats = 0, releaseShiftFirst = false } = {})
{
    const box = await page.locator('#amount').boundingBox();
    const x = box.x + box.width / 2;
    const bottom = box.y + box.height - 1;
    if (shift)
    {
        await page.keyboard.down('Shift');
        for (let i = 0; i < shiftRepeats; i++)
            await page.keyboard.down('Shift'); // a held key repeats its key-down
        if (releaseShiftFirst)
            await page.keyboard.up('Shift');
    }
    await page.mouse.move(x, bottom);
    await page.mouse.down();
    await page.mouse.move(x, bottom - fraction * box.height, { steps: 8 });
    await page.mouse.up();
    if (shift && !releaseShiftFirst)
        await page.keyboard.up('Shift');
}

test('a fader drag sweeps the range over the fader height, a quarter of it with Shift', async (t) => {
    const page = await openPage(chromium.browser);
    await openEditor(page, { values: [0, 0.5, 0, 0] });
    const cases = [
        { name: 'half the height', fraction: 0.5, expected: 0.5 },
        { name: 'the whole height', fraction: 1, expected: 1 },
        { name: 'with Shift', fraction: 1, shift: true, expected: 0.25 },
        { name: 'with Shift held until its key repeats', fraction: 1, shift: true, shiftRepeats: 3, expected: 0.25 },
        { name: 'after Shift was released, also after repeats', fraction: 1, shift: true, shiftRepeats: 3,
          releaseShiftFirst: true, expected: 1 },
    ];
    for (const c of cases)
    {
        await t.test(c.name, async () => {
            await call(page, spvfd(2, 0));
            await takeSent(page);
            await dragAmount(page, c.fraction, c);
            const values = sentValues(await takeSent(page), 2);
            assert.ok(values.length > 1, 'the drag sends as it goes');
            near(values.at(-1), c.expected, 0.01, 'last value sent');
            assert.equal(await page.inputValue('#amount-val'), String(Math.round(values.at(-1) * 100)));
        });
    }
});

test('the fader cursor stands at its value: bottom at 0, top at 1', async () => {
    const page = await openPage(chromium.browser);
    await openEditor(page);
    const fader = await page.locator('#amount').boundingBox();
    for (const value of [0, 0.5, 1])
    {
        await call(page, spvfd(2, value));
        const cursor = await page.locator('#amount .cursor').boundingBox();
        const expectedTop = fader.y + (1 - value) * (fader.height - cursor.height);
        near(cursor.y, expectedTop, 1, `cursor top at ${value}`);
    }
});

test('one wheel step moves a fader by a tenth of its range and does not scroll the page', async () => {
    const page = await openPage(chromium.browser);
    await openEditor(page, { values: [0, 0.5, 0.5, 0] });
    await page.evaluate(() => {
        window.__wheelDefaultPrevented = [];
        window.addEventListener('wheel', (e) => window.__wheelDefaultPrevented.push(e.defaultPrevented));
    });
    const box = await page.locator('#amount').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -100);
    await settle(page);
    await page.mouse.wheel(0, 100);
    await settle(page);
    await page.mouse.wheel(0, 100);
    await settle(page);
    const values = sentValues(await takeSent(page), 2);
    assert.equal(values.length, 3);
    [0.6, 0.5, 0.4].forEach((expected, i) => near(values[i], expected, 1e-9, `step ${i}`));
    assert.deepEqual(await page.evaluate(() => window.__wheelDefaultPrevented), [true, true, true]);
});

test('a double-click puts a fader back to its default, sent only when it changes', async () => {
    const page = await openPage(chromium.browser);
    await openEditor(page, { values: [0, 0.8, 0.3, 0] });
    await page.dblclick('#amount');
    await page.dblclick('#brightness');
    let sent = await takeSent(page);
    assert.deepEqual(sentValues(sent, 2), [1]);
    assert.deepEqual(sentValues(sent, 1), [0.5]);
    assert.equal(await page.inputValue('#amount-val'), '100');
    assert.equal(await page.inputValue('#brightness-val'), '0');
    await page.dblclick('#amount');
    sent = await takeSent(page);
    assert.deepEqual(sent, []);
});

test('typing into the high-pass box sends the frequency on the logarithmic scale', async (t) => {
    const page = await openPage(chromium.browser);
    await openEditor(page);
    const cases = [
        { typed: '1000', expected: highPassNormalised(1000), shown: '1000' },
        { typed: '5', expected: 0, shown: '20' },
        { typed: '', expected: 0, shown: '20' },
        { typed: '20000', expected: 1, shown: '20000' },
    ];
    for (const c of cases)
    {
        await t.test(`typed "${c.typed}"`, async () => {
            await call(page, spvfd(3, 0.5));
            await takeSent(page);
            // A click in the box ends a drag that did not move: the value snaps to the step shown.
            await page.click('#high-pass');
            await takeSent(page);
            await page.keyboard.press('Control+A');
            await page.keyboard.press('Backspace');
            if (c.typed)
                await page.keyboard.type(c.typed);
            await page.keyboard.press('Enter');
            const values = sentValues(await takeSent(page), 3);
            assert.equal(values.length, 1, `sent ${JSON.stringify(values)}`);
            near(values[0], c.expected, 1e-12, 'normalised value');
            assert.equal(await page.inputValue('#high-pass'), c.shown);
            assert.notEqual(await page.evaluate(() => document.activeElement.id), 'high-pass', 'Enter leaves the box');
        });
    }
});

test('a drag in the high-pass box ends on the 0.1 Hz step it shows', async () => {
    const page = await openPage(chromium.browser);
    await openEditor(page, { values: [0, 0.5, 1, 0.5] });
    const box = await page.locator('#high-pass').boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - 7, { steps: 7 });
    await page.mouse.up();
    const values = sentValues(await takeSent(page), 3);
    assert.ok(values.length >= 2);
    const last = values.at(-1);
    const hz = 20 * Math.exp(last * kLog1000);
    assert.ok(last > 0.5, 'dragged up');
    near(hz * 10, Math.round(hz * 10), 1e-6, 'tenths of a hertz');
    assert.equal(await page.inputValue('#high-pass'), String(Math.round(hz * 10) / 10));
});

test('a short tap on the high-pass box brings up the keyboard: focus, then its text selected', async () => {
    const page = await openPage(chromium.browser, { hasTouch: true });
    await openEditor(page, { values: [0, 0.5, 1, 0.5] });
    await page.evaluate(() => {
        const box = document.getElementById('high-pass');
        const select = box.select.bind(box);
        window.__selected = 0;
        box.select = () => {
            window.__selected++;
            select();
        };
    });
    await page.tap('#high-pass');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'high-pass');
    assert.equal(await page.evaluate(() => window.__selected), 0, 'not at once');
    await settle(page, 20);
    assert.equal(await page.evaluate(() => window.__selected), 1, '10 ms later');
    assert.deepEqual(await takeSent(page), [], 'a tap changes no value');
});

test('the reset button sends 1 then 0 at each click', async () => {
    const page = await openPage(chromium.browser);
    await openEditor(page);
    await page.click('#btn-reset');
    await page.click('#btn-reset');
    assert.deepEqual(sentValues(await takeSent(page), 0), [1, 0, 1, 0]);
});

test('segment meters light from their zero to the floored value and hold the peak for 3 s', async (t) => {
    const page = await openPage(chromium.browser);
    await openEditor(page, { status: 5 });
    const built = await page.evaluate(() => Date.now());
    // Peaks fall every 3000 ms after the meters were made; a case starts just after a fall.
    const afterPeakReset = async () => {
        const now = await page.evaluate(() => Date.now());
        await settle(page, 3000 - ((now - built) % 3000) + 10);
    };
    const cases = [
        { name: 'level -33.7', id: 90, meter: 'band1-meter', values: [-33.7], lit: range(-34, -42) },
        { name: 'level -42', id: 91, meter: 'band2-meter', values: [-42], lit: [-42] },
        { name: 'level -50', id: 91, meter: 'band2-meter', values: [-50], lit: [-42] },
        { name: 'level -20 (above the scale)', id: 95, meter: 'band6-meter', values: [-20], lit: range(-24, -42) },
        { name: 'gain 3', id: 100, meter: 'band1-eq', values: [3], lit: [3, 2, 1, 0] },
        { name: 'gain -4', id: 100, meter: 'band1-eq', values: [-4], lit: [0, -1, -2, -3, -4] },
        { name: 'gain -3.6', id: 101, meter: 'band2-eq', values: [-3.6], lit: [0, -1, -2, -3, -4] },
        { name: 'gain 3 then 1 keeps the peak', id: 102, meter: 'band3-eq', values: [3, 1], lit: [3, 1, 0] },
        { name: 'gain 0', id: 103, meter: 'band4-eq', values: [0], lit: [0] },
    ];
    for (const c of cases)
    {
        await t.test(c.name, async () => {
            await afterPeakReset();
            for (const v of c.values)
                await call(page, scvfd(c.id, v));
            await settle(page, 20);
            assert.deepEqual(await litSegments(page, c.meter), c.lit);
        });
    }

    await t.test('the peak falls after 3 s; the next value sets a new one', async () => {
        await afterPeakReset();
        await call(page, scvfd(104, 3), scvfd(104, 1));
        await settle(page, 20);
        assert.deepEqual(await litSegments(page, 'band5-eq'), [3, 1, 0]);
        await afterPeakReset();
        assert.deepEqual(await litSegments(page, 'band5-eq'), [1, 0]);
        await call(page, scvfd(104, 2), scvfd(104, 0));
        await settle(page, 20);
        assert.deepEqual(await litSegments(page, 'band5-eq'), [2, 0]);
    });
});

test('no meter ever sends anything', async () => {
    const page = await openPage(chromium.browser);
    await openEditor(page, { status: 5 });
    await takeSent(page);
    for (let band = 1; band <= 6; band++)
    {
        for (const id of [`#band${band}-meter`, `#band${band}-eq`])
        {
            await page.dblclick(id);
            await page.hover(id);
            await page.mouse.wheel(0, 100);
        }
        await call(page, scvfd(89 + band, -30), scvfd(99 + band, 6));
    }
    await call(page, samfd(50, { status: 0 })); // the animation runs again
    await settle(page, 4000);
    assert.deepEqual(await takeSent(page), []);
});

test('display types map plain and normalised values as the library defines them', async () => {
    const page = await openPage(chromium.browser);
    const rows = await page.evaluate(() => {
        const el = document.createElement('div');
        el.id = 'mapping-probe';
        document.body.appendChild(el);
        const control = new iControl({ id: 'mapping-probe' });
        const out = [];
        for (const [displayType, min, max] of [[0, -100, 100], [1, 20, 20000], [3, 0, 100], [4, 0, 100], [5, 0, 100],
                                                [6, 0, 100]])
        {
            control.setParamData({ id: 9, min, max, default: min, step: 1, displayType });
            out.push({ displayType, plain: control.fromNormalized(0.25), back: control.toNormalized(control.fromNormalized(0.25)) });
        }
        return out;
    });
    const expected = { 0: -50, 1: 20 * Math.pow(1000, 0.25), 3: 50, 4: 6.25, 5: 100 * Math.pow(0.25, 0.3), 6: 1.5625 };
    for (const row of rows)
    {
        near(row.plain, expected[row.displayType], 1e-9, `type ${row.displayType} plain`);
        near(row.back, 0.25, 1e-9, `type ${row.displayType} round trip`);
    }
});
