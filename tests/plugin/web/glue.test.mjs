// The bridge as the page sees it: the plug-in's script calls, the queues before the hand-over,
// the descriptions, dropped payloads and the page's messages with their UTF-8 payloads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, openEditor, settle, call, spvfd, scvfd, samfd, samfdBytes, takeSent,
         kParameterDescriptions, litSegments } from './support.mjs';

let chromium;
before(async () => (chromium = await launchBrowser()));
after(async () => chromium.close());

// Where the amount fader's cursor stands, 0 at the bottom to 1 at the top.
async function amountPosition(page)
{
    return page.evaluate(() => {
        const fader = document.getElementById('amount');
        const cursor = fader.querySelector('.cursor');
        const travel = fader.getBoundingClientRect().height - cursor.getBoundingClientRect().height;
        return (fader.getBoundingClientRect().bottom - cursor.getBoundingClientRect().bottom) / travel;
    });
}

test('values and messages that come before the hand-over wait, then arrive events first, in order', async () => {
    const page = await openPage(chromium.browser);
    // The hand-over runs from a timer: until the clock moves, everything is queued.
    await page.evaluate(() => {
        window.__order = [];
        window.addEventListener('ControlChange', (e) => window.__order.push(`control ${e.detail.tag}`));
        window.addEventListener('ArbitraryMessage', (e) => window.__order.push(`message ${e.detail.tag}`));
        document.getElementById('amount').addEventListener('change', () => window.__order.push('amount'));
    });
    await call(page, samfd(-1, kParameterDescriptions), spvfd(2, 0.5), scvfd(101, -3), samfd(50, { status: 5 }),
               scvfd(102, 4), samfd(200, ['A']));
    assert.deepEqual(await page.evaluate(() => window.__order), ['message -1'].slice(0, 0), 'nothing before the hand-over');
    assert.equal(await page.textContent('#msg-status'), '');
    await settle(page);
    assert.deepEqual(await page.evaluate(() => window.__order),
                     ['message -1', 'control 101', 'message 50', 'control 102', 'message 200', 'amount']);
    assert.ok(Math.abs((await amountPosition(page)) - 0.5) < 0.01, 'the amount fader stands at half height');
    assert.equal(await page.inputValue('#amount-val'), '50');
    assert.equal(await page.textContent('#msg-status'), 'All done! Processing audio.');
    assert.deepEqual(await litSegments(page, 'band2-eq'), [0, -1, -2, -3]);
    assert.deepEqual(await takeSent(page), [], 'no value from the plug-in is sent back');
});

test('a value from the plug-in is shown and never echoed', async () => {
    const page = await openPage(chromium.browser);
    await openEditor(page);
    await takeSent(page);
    await call(page, spvfd(2, 0.25), spvfd(1, 0.75), spvfd(3, 0.5), spvfd(0, 1), spvfd(0, 0));
    assert.deepEqual(await takeSent(page), []);
    assert.equal(await page.inputValue('#amount-val'), '25');
    assert.equal(await page.inputValue('#brightness-val'), '50');
    assert.equal(await page.inputValue('#high-pass'), '632.5'); // 20 Hz x 1000^0.5, one decimal
});

test('a value equal to the one held still rewrites the number box', async () => {
    const page = await openPage(chromium.browser);
    await openEditor(page, { values: [0, 0.5, 0.25, 0] });
    await page.fill('#amount-val', '77');
    await call(page, spvfd(2, 0.25));
    assert.equal(await page.inputValue('#amount-val'), '25');
});

test('a fader under drag ignores the plug-in; the next value after the drag moves it', async () => {
    const page = await openPage(chromium.browser);
    await openEditor(page, { values: [0, 0.5, 0.2, 0] });
    const box = await page.locator('#amount').boundingBox();
    const x = box.x + box.width / 2;
    await page.mouse.move(x, box.y + box.height - 5);
    await page.mouse.down();
    await page.mouse.move(x, box.y + box.height - 5 - box.height * 0.3, { steps: 3 });
    const dragged = await page.inputValue('#amount-val');
    await call(page, spvfd(2, 0.9));
    assert.equal(await page.inputValue('#amount-val'), dragged);
    await page.mouse.up();
    await call(page, spvfd(2, 0.9));
    assert.equal(await page.inputValue('#amount-val'), '90');
});

test('the description message gives the high-pass box its range, scale and step; a second changes nothing', async () => {
    const page = await openPage(chromium.browser);
    await openEditor(page, { values: [0, 0.5, 1, 0.1234] });
    const shown = () => page.evaluate(() => ['amount-val', 'brightness-val', 'high-pass'].map((id) => document.getElementById(id).value));
    // The box shows 20 Hz x 1000^v to one decimal.
    for (const [v, text] of [[0.1234, '46.9'], [0.3, '158.9'], [0.5, '632.5'], [1, '20000'], [0, '20']])
    {
        await call(page, spvfd(3, v));
        assert.deepEqual(await shown(), ['100', '0', text], `value ${v}`);
    }
    const before = await shown();
    const screenshot = await page.screenshot();
    await call(page, samfd(-1, kParameterDescriptions));
    await settle(page);
    assert.deepEqual(await shown(), before);
    assert.ok(screenshot.equals(await page.screenshot()), 'the page looks the same');
    assert.deepEqual(await takeSent(page), []);
    assert.equal(await page.evaluate(() => parameters.length), 8, 'the descriptions are kept in arrival order');
});

test('a payload that is not base64, not UTF-8 or not JSON is dropped, and later calls work', async (t) => {
    const page = await openPage(chromium.browser);
    await openEditor(page, { status: 0 });
    const cases = [
        { name: 'not JSON', script: samfd(50, 'status 5') },
        { name: 'JSON with trailing text', script: samfd(50, '{"status":5} x') },
        { name: 'not base64', script: 'SAMFD(50, 9, "%%%%####")' },
        { name: 'not UTF-8', script: samfdBytes(50, [0x7b, 0x22, 0x73, 0xff, 0x22, 0x3a, 0x35, 0x7d]) },
        { name: 'an empty payload', script: 'SAMFD(50, 1, "")' },
    ];
    for (const c of cases)
    {
        await t.test(c.name, async () => {
            await page.evaluate(() => {
                window.__messages = 0;
                window.addEventListener('ArbitraryMessage', () => window.__messages++);
            });
            await call(page, c.script);
            await settle(page);
            assert.equal(await page.evaluate(() => window.__messages), 0, 'no event raised');
            assert.equal(await page.textContent('#msg-status'), 'Waiting for audio ...');
        });
    }
    await call(page, samfd(50, { status: 1 }));
    assert.equal(await page.textContent('#msg-status'), 'Measuring LUFS level ...');
});

test('the senders build the objects the plug-in reads, payloads as UTF-8', async (t) => {
    const page = await openPage(chromium.browser);
    await openEditor(page);
    await takeSent(page);
    const cases = [
        { name: 'SAMFUI without data', script: 'SAMFUI(100)',
          sent: { msg: 'SAMFUI', msgTag: 100, ctrlTag: -1, data: 'MA==' } },
        { name: 'SAMFUI with Latin-1 text', script: 'SAMFUI(102, -1, "Café")',
          sent: { msg: 'SAMFUI', msgTag: 102, ctrlTag: -1, data: Buffer.from('Café').toString('base64') } },
        { name: 'SAMFUI with Cyrillic and an emoji', script: 'SAMFUI(102, -1, "Привет 🎛")',
          sent: { msg: 'SAMFUI', msgTag: 102, ctrlTag: -1, data: Buffer.from('Привет 🎛').toString('base64') } },
        { name: 'SPVFUI', script: 'SPVFUI(2, 0.5)', sent: { msg: 'SPVFUI', paramIdx: 2, value: 0.5 } },
        { name: 'SPVFUI without a value', script: 'SPVFUI(2)', sent: undefined },
        { name: 'BPCFUI', script: 'BPCFUI(1)', sent: { msg: 'BPCFUI', paramIdx: 1 } },
        { name: 'EPCFUI', script: 'EPCFUI(1)', sent: { msg: 'EPCFUI', paramIdx: 1 } },
        { name: 'SMMFUI', script: 'SMMFUI(144, 60, 100)',
          sent: { msg: 'SMMFUI', statusByte: 144, dataByte1: 60, dataByte2: 100 } },
        { name: 'SSMFUI', script: 'SSMFUI()', sent: { msg: 'SSMFUI', data: 0 } },
    ];
    for (const c of cases)
    {
        await t.test(c.name, async () => {
            await page.evaluate(c.script);
            const sent = await page.evaluate(() => window.__sent.splice(0));
            assert.deepEqual(sent, c.sent ? [c.sent] : []);
            if (c.sent)
                assert.deepEqual(Object.keys(sent[0]), Object.keys(c.sent), 'keys in order');
        });
    }
});

test('payloads around and past 32 KiB of UTF-8 keep every byte both ways', async (t) => {
    const page = await openPage(chromium.browser);
    await openEditor(page);
    await takeSent(page);
    // The page encodes in slices of 32 KiB: sizes at and across the slices' edges, with
    // characters of two and four bytes falling across them.
    const text = (bytes, unit) => unit.repeat(Math.floor(bytes / Buffer.byteLength(unit))) +
                                  'x'.repeat(bytes % Buffer.byteLength(unit));
    const cases = [
        { name: 'one byte short of 32 KiB', text: text(0x7fff, 'a') },
        { name: '32 KiB', text: text(0x8000, 'a') },
        { name: 'one byte past 32 KiB', text: text(0x8001, 'a') },
        { name: '40 KiB of two-byte characters', text: 'x' + text(40 << 10, 'é') },
        { name: 'one byte past 64 KiB of four-byte characters', text: 'xy' + text((64 << 10) - 1, '🎛') },
    ];
    for (const c of cases)
    {
        await t.test(c.name, async () => {
            await page.evaluate((data) => SAMFUI(102, -1, data), c.text);
            const sent = await takeSent(page);
            assert.equal(sent.length, 1);
            assert.equal(sent[0].data, Buffer.from(c.text, 'utf8').toString('base64'));
            const decoded = await page.evaluate((b64) => DecodePayload(b64),
                                                Buffer.from(c.text, 'utf8').toString('base64'));
            assert.ok(decoded === c.text, 'decoded whole');
        });
    }
});

test('outside the plug-in the page works and sends nothing', async () => {
    const page = await openPage(chromium.browser, { plugin: false });
    await openEditor(page, { status: 5 });
    await page.click('#btn-reset');
    await page.dblclick('#amount');
    await page.evaluate(() => SAMFUI(102, -1, 'x'));
    assert.equal(await page.inputValue('#amount-val'), '100'); // and no script error (support.mjs)
});

test('controls that share a parameter follow each other; the plug-in hears one change', async () => {
    const page = await openPage(chromium.browser);
    await openEditor(page, { values: [0, 0.5, 0.5, 0] });
    // A second control of "EQ Amount": a fader of its own, as a page with two views would have.
    await page.evaluate(() => {
        const fader = document.createElement('div');
        fader.id = 'amount2';
        fader.style.cssText = 'position:absolute;left:0;top:0;width:20px;height:100px';
        fader.innerHTML = '<div class="cursor"></div>';
        document.body.appendChild(fader);
        const control = new iVerticalFader({ id: 'amount2', paramData: GetParameterInfo(2) });
        AddControl(control);
        window.__second = control;
    });
    await call(page, spvfd(2, 0.3));
    assert.deepEqual(await page.evaluate(() => window.__second.getValue()), 0.3);
    await page.dblclick('#amount');
    assert.equal(await page.evaluate(() => window.__second.getValue()), 1);
    assert.deepEqual(await takeSent(page), [{ msg: 'SPVFUI', paramIdx: 2, value: 1 }]);
});
