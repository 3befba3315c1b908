// The widget classes the product page does not use (knob, switch, select, radio, text box, needle
// meter), on a small page of their own built with the same glue and library.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, settle, call, spvfd, samfd, takeSent, root } from './support.mjs';

let chromium;
before(async () => (chromium = await launchBrowser()));
after(async () => chromium.close());

const script = (name) => fs.readFileSync(path.join(root, 'plugin/web', name), 'utf8');
const kFixture = `<!DOCTYPE html><html><body>
<div id="knob" data-paramid="1" data-controltype="knob" style="width:60px;height:60px"><div class="rotator" style="width:60px;height:60px"></div></div>
<input id="knob-val" type="number">
<input id="sw" type="checkbox" data-paramid="4" data-controltype="switch">
<div id="sw2" data-paramid="5" data-controltype="switch" style="width:40px;height:20px">s</div>
<select id="sel" data-paramid="6" data-controltype="select"><option value="0">a</option><option value="1">b</option><option value="2">c</option></select>
<input id="rad" type="radio" name="r" value="2" data-paramid="6" data-controltype="radio">
<input id="txt" type="text" data-paramid="7" data-controltype="text">
<div id="vu" data-messageid="3" data-controltype="vumeter" style="width:200px;height:110px"></div>
<script>${script('glue.js')}</script><script>${script('icontrols.js')}</script>
</body></html>`;

const kDescriptions = {
    id: 'params',
    params: [
        { default: 0.0, displayType: 0, id: 1, label: '%', max: 100.0, min: -100.0, step: 1.0 },
        { default: 0.0, displayType: 0, id: 4, label: '', max: 1.0, min: 0.0, step: 1.0 },
        { default: 0.0, displayType: 0, id: 5, label: '', max: 1.0, min: 0.0, step: 1.0 },
        { default: 0.0, displayType: 0, id: 6, label: '', max: 2.0, min: 0.0, step: 1.0 },
        { default: 0.0, displayType: 0, id: 7, label: '', max: 10.0, min: 0.0, step: 0.5 },
    ],
};

async function fixture()
{
    const page = await openPage(chromium.browser, { html: kFixture });
    await call(page, samfd(-1, kDescriptions));
    await settle(page);
    await takeSent(page);
    return page;
}

const sentValues = async (page) => (await takeSent(page)).map((m) => [m.paramIdx, m.value]);

test('a knob turns from -135 to 135 degrees and shows its plain value', async () => {
    const page = await fixture();
    for (const [value, angle, shown] of [[0, -135, '-100'], [0.5, 0, '0'], [0.75, 67.5, '50'], [1, 135, '100']])
    {
        await call(page, spvfd(1, value));
        assert.equal(await page.evaluate(() => document.querySelector('#knob .rotator').style.transform), `rotate(${angle}deg)`);
        assert.equal(await page.inputValue('#knob-val'), shown);
    }
    await call(page, spvfd(1, 0.5));
    await page.hover('#knob');
    await page.mouse.wheel(0, -100);
    await settle(page);
    assert.deepEqual(await sentValues(page), [[1, 0.525]], 'one wheel step is 0.05 / 2');
});

test('switches toggle on a click; a value from the plug-in shows without being sent', async () => {
    const page = await fixture();
    await page.click('#sw');
    assert.equal(await page.isChecked('#sw'), true);
    await page.click('#sw');
    assert.equal(await page.isChecked('#sw'), false);
    await page.click('#sw2');
    assert.equal(await page.evaluate(() => document.getElementById('sw2').classList.contains('on')), true);
    assert.deepEqual(await sentValues(page), [[4, 1], [4, 0], [5, 1]]);
    await call(page, spvfd(4, 1));
    assert.equal(await page.isChecked('#sw'), true);
    assert.deepEqual(await takeSent(page), []);
});

test('a select and a radio input of one parameter follow each other', async () => {
    const page = await fixture();
    await page.selectOption('#sel', '2');
    assert.deepEqual(await sentValues(page), [[6, 1]]);
    assert.equal(await page.isChecked('#rad'), true, 'the radio of value 2 is checked');
    await page.focus('#sel');
    await call(page, spvfd(6, 0.5));
    assert.equal(await page.inputValue('#sel'), '1');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'sel', 'a value from the plug-in leaves the focus');
    assert.equal(await page.isChecked('#rad'), false);
    await page.click('#rad');
    assert.deepEqual(await sentValues(page), [[6, 1]]);
    assert.equal(await page.inputValue('#sel'), '2');
});

test('a text box sets the value as it is typed', async () => {
    const page = await fixture();
    await page.fill('#txt', '7.5');
    assert.deepEqual(await sentValues(page), [[7, 0.75]]);
    await page.click('body');
    await call(page, spvfd(7, 0.2));
    assert.equal(await page.inputValue('#txt'), '2');
});

test('a disabled control takes no input and is drawn at 30 % opacity', async () => {
    const page = await fixture();
    await page.evaluate(() => ['sw', 'sel', 'knob'].forEach((id) => GetControlById(id).setDisabled(true)));
    await page.click('#sw');
    await page.selectOption('#sel', '2');
    await page.hover('#knob');
    await page.mouse.wheel(0, -100);
    await settle(page);
    assert.deepEqual(await takeSent(page), []);
    assert.deepEqual(await page.evaluate(() => ['sw', 'sel', 'knob'].map((id) => document.getElementById(id).classList.contains('disabled'))),
                     [true, true, true]);
});

test('a needle meter draws its scale and its needle settles on the value', async () => {
    const page = await fixture();
    const scale = await page.evaluate(() => ({
        svg: document.querySelector('#vu > svg').id,
        labels: Array.from(document.querySelectorAll('#vu text'), (t) => [t.textContent, t.getAttribute('class')]),
    }));
    assert.equal(scale.svg, 'vu-svg');
    assert.deepEqual(scale.labels.map(([text]) => text), ['-20', '-10', '-7', '-5', '-3', '-2', '-1', '0', '1', '2', '3']);
    assert.deepEqual(scale.labels.filter(([, cls]) => cls.includes('label-alert')).map(([text]) => text), ['1', '2', '3']);
    await page.evaluate(() => GetControlById('vu').setValue(-3));
    await settle(page, 3000);
    const transform = await page.evaluate(() => document.querySelector('#vu svg > g:nth-of-type(2)').getAttribute('transform'));
    const angle = Number(/rotate\(([-\d.e]+)/.exec(transform)[1]);
    const x = Math.exp(Math.log(1.055) * 2.1 * -3) * 400 / 1.5;
    assert.ok(Math.abs(angle - (Math.atan((x - 200) / 220) * 180) / Math.PI) < 0.01, `needle at ${angle} degrees`);
    assert.deepEqual(await takeSent(page), []);
});
