// The product page: status texts and the learning animation, held-back levels, colour modes,
// the resize corner, the preset dialogs and the About dialog, each as the plug-in drives them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, openEditor, settle, call, scvfd, samfd, takeSent, litSegments,
         range } from './support.mjs';

let chromium;
before(async () => (chromium = await launchBrowser()));
after(async () => chromium.close());

const levelValues = (page) => page.evaluate(() => [1, 2, 3, 4, 5, 6].map((i) => GetControlById(`band${i}-meter`)._value));
const sentMessages = (sent) => sent.filter((m) => m.msg === 'SAMFUI').map((m) => [m.msgTag, m.text]);
const theme = (page) => page.evaluate(() => document.documentElement.getAttribute('data-bs-theme'));

// Emulates a change of the system's colour-scheme preference and waits until the page has heard
// of it (with its next rendering).
async function setSystemScheme(page, colorScheme)
{
    await page.evaluate(() => {
        window.__schemeChanged = false;
        matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => (window.__schemeChanged = true),
                                                                   { once: true });
    });
    await page.emulateMedia({ colorScheme });
    // Chromium delivers the change with a rendering of its own, at real time; 60 s bounds it.
    const end = Date.now() + 60000;
    while (!(await page.evaluate(() => window.__schemeChanged)))
    {
        assert.ok(Date.now() < end, `the page never heard of the ${colorScheme} preference`);
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
}

async function showDialog(page, id)
{
    await page.evaluate((dialog) => bootstrap.Modal.getOrCreateInstance(document.getElementById(dialog)).show(), id);
    await settle(page, 500);
    await page.waitForSelector(`#${id}.show`);
}

async function waitHidden(page, id)
{
    await settle(page, 500);
    await page.waitForSelector(`#${id}`, { state: 'hidden' });
}

test('the status line shows the text of each learning status', async (t) => {
    const page = await openPage(chromium.browser);
    await openEditor(page);
    assert.equal(await page.textContent('#msg-status'), '', 'empty before the first status, also for -1');
    const cases = [
        [0, 'Waiting for audio ...'], [1, 'Measuring LUFS level ...'], [2, 'Waiting for LUFS level to settle...'],
        [3, 'Setting high pass filter'], [4, 'Setting EQ filters'], [5, 'All done! Processing audio.'], [6, ''],
        [-1, ''], ['5', ''],
    ];
    for (const [status, text] of cases)
    {
        await t.test(`status ${JSON.stringify(status)}`, async () => {
            await call(page, samfd(50, { status }));
            assert.equal(await page.textContent('#msg-status'), text);
        });
    }
});

test('the level meters are animated while the plug-in learns and stop with status 5', async (t) => {
    const page = await openPage(chromium.browser);
    await openEditor(page, { status: 0 });

    await t.test('animated at start, every 300 ms, from -42 to -25', async () => {
        const seen = [await levelValues(page)];
        for (let i = 0; i < 4; i++)
        {
            await settle(page, 300);
            seen.push(await levelValues(page));
        }
        for (let i = 1; i < seen.length; i++)
            assert.notDeepEqual(seen[i], seen[i - 1], `step ${i} moved the meters`);
        for (const v of seen.flat())
            assert.ok(Number.isInteger(v) && v >= -42 && v <= -25, `level ${v}`);
    });

    await t.test('status 5 stops it at once; a second status 5 does not restart it', async () => {
        await settle(page, 150); // half-way to the next step
        await call(page, samfd(50, { status: 5 }));
        const stopped = await levelValues(page);
        await settle(page, 1000);
        assert.deepEqual(await levelValues(page), stopped);
        await call(page, samfd(50, { status: 5 }));
        await settle(page, 1000);
        assert.deepEqual(await levelValues(page), stopped);
    });

    await t.test('a real level after status 5 stays: the step that was due does not paint over it', async () => {
        await call(page, samfd(50, { status: 0 }));
        await settle(page, 200); // a step is due 100 ms from now
        await call(page, samfd(50, { status: 5 }), scvfd(90, -40), scvfd(91, -41));
        await settle(page, 2000);
        const levels = await levelValues(page);
        assert.deepEqual(levels.slice(0, 2), [-40, -41]);
    });

    await t.test('status 0 after status 5 restarts it', async () => {
        await call(page, samfd(50, { status: 0 }));
        assert.equal(await page.textContent('#msg-status'), 'Waiting for audio ...');
        const first = await levelValues(page);
        await settle(page, 300);
        assert.notDeepEqual(await levelValues(page), first);
    });
});

// Every level meter (control tags 90 to 95, 200 Hz to 6.4 kHz) is held back while learning.
test('a level that arrives while learning is held back; after status 5 it is shown', async (t) => {
    const page = await openPage(chromium.browser);
    await openEditor(page, { status: 1 });
    const built = await page.evaluate(() => Date.now());
    const levels = [-30, -31, -32, -33, -34, -35];
    await t.test('held back while learning', async () => {
        const animated = await levelValues(page);
        await call(page, ...levels.map((level, band) => scvfd(90 + band, level)));
        await settle(page, 20); // short of the animation's next step
        assert.deepEqual(await levelValues(page), animated);
    });
    await t.test('shown after status 5', async () => {
        await call(page, samfd(50, { status: 5 }));
        // Let the peak of the animation fall, then each level stands alone.
        const now = await page.evaluate(() => Date.now());
        await settle(page, 3000 - ((now - built) % 3000) + 10);
        await call(page, ...levels.map((level, band) => scvfd(90 + band, level)));
        await settle(page, 20);
        for (let band = 0; band < 6; band++)
            assert.deepEqual(await litSegments(page, `band${band + 1}-meter`), range(levels[band], -42), `band ${band + 1}`);
    });
});

test('a gain of -3.6 lights band 2 from -4 up to the zero line, in magenta', async () => {
    const page = await openPage(chromium.browser);
    await openEditor(page, { status: 1 });
    await call(page, scvfd(101, -3.6));
    await settle(page, 20);
    assert.deepEqual(await litSegments(page, 'band2-eq'), [0, -1, -2, -3, -4]);
    const colours = await page.evaluate(() => {
        const colour = (value) => getComputedStyle(document.querySelector(`#band2-eq p[data-value="${value}"]`)).backgroundColor;
        return { lit: colour(-4), zero: colour(0), off: colour(-5), level: getComputedStyle(document.querySelector('#band2-meter p[data-value="-42"]')).backgroundColor };
    });
    assert.equal(colours.lit, 'rgb(255, 67, 205)');
    assert.equal(colours.zero, 'rgb(33, 37, 41)', 'the zero line in the dark colour');
    assert.equal(colours.off, 'rgba(128, 128, 128, 0.3)');
    assert.equal(colours.level, 'rgb(255, 205, 67)');
});

test('colour modes: light, dark, and auto following the system both ways', async (t) => {
    const cases = [
        { mode: 0, system: 'light', theme: 'light' },
        { mode: 0, system: 'dark', theme: 'dark' },
        { mode: 1, system: 'dark', theme: 'light' },
        { mode: 2, system: 'light', theme: 'dark' },
        { mode: 7, system: 'dark', theme: 'light' }, // unknown: the start theme stays
    ];
    for (const c of cases)
    {
        await t.test(`mode ${c.mode} on a ${c.system} system`, async () => {
            const page = await openPage(chromium.browser, { colorScheme: c.system });
            assert.equal(await theme(page), 'light', 'light at start');
            await openEditor(page, { info: { dark: c.mode } });
            assert.equal(await theme(page), c.theme);
            await page.close();
        });
    }

    await t.test('auto follows a later change of the system preference, the others do not', async () => {
        const page = await openPage(chromium.browser, { colorScheme: 'light' });
        await openEditor(page, { info: { dark: 0 } });
        await setSystemScheme(page, 'dark');
        assert.equal(await theme(page), 'dark');
        await setSystemScheme(page, 'light');
        assert.equal(await theme(page), 'light');
        await call(page, samfd(-2, { dark: 2, factoryPresets: ['Empty'] }));
        await setSystemScheme(page, 'dark');
        await setSystemScheme(page, 'light');
        assert.equal(await theme(page), 'dark');
    });
});

test('the About dialog: version texts, and the UI mode chosen, sent and shown again', async () => {
    const page = await openPage(chromium.browser, { colorScheme: 'light' });
    await openEditor(page, { info: { version: '1.1.2', buildDate: 'Aug 19 2025', copyright: 'Copyright 2025 Tarvik' } });
    await takeSent(page);
    await page.click('.plug-logo');
    await settle(page, 500);
    await page.waitForSelector('#aboutModal.show');
    const text = await page.textContent('#aboutModal .modal-body');
    for (const line of ['Version 1.1.2', 'Copyright 2025 Tarvik', 'Built on Aug 19 2025', 'Made with iPlug2'])
        assert.ok(text.includes(line), line);
    assert.equal(await page.inputValue('#dark'), '0');

    await page.selectOption('#dark', '2');
    assert.equal(await theme(page), 'dark', 'dark at once');
    assert.deepEqual(sentMessages(await takeSent(page)), [[999, '{"dark":"2"}']]);
    const dark = await page.evaluate(() => ({
        root: getComputedStyle(document.documentElement).backgroundColor,
        logo: Array.from(document.querySelectorAll('.tarvik-logo'), (el) => [getComputedStyle(el).filter, getComputedStyle(el).opacity]),
    }));
    assert.equal(dark.root, 'rgb(0, 0, 0)');
    assert.deepEqual(dark.logo, [['invert(1)', '0.5'], ['invert(1)', '0.5']]);

    await page.click('#aboutModalOk');
    await waitHidden(page, 'aboutModal');
    await page.click('.plug-logo');
    await settle(page, 500);
    await page.waitForSelector('#aboutModal.show');
    assert.equal(await page.inputValue('#dark'), '2', 'the select shows the mode chosen');

    await page.selectOption('#dark', '0');
    assert.equal(await theme(page), 'light', 'auto on a light system');
    await setSystemScheme(page, 'dark');
    assert.equal(await theme(page), 'dark', 'auto follows the system');
    assert.deepEqual(sentMessages(await takeSent(page)), [[999, '{"dark":"0"}']]);
});

test('the resize corner asks for sizes in the window proportions, within half and twice the width', async (t) => {
    const page = await openPage(chromium.browser);
    await openEditor(page);
    await takeSent(page);
    const cases = [
        { x: 1000, expected: { x: 1000, y: 462.5 } },
        { x: 300, expected: { x: 400, y: 185 } },
        { x: 1700, expected: { x: 1600, y: 740 } },
    ];
    for (const c of cases)
    {
        await t.test(`to x = ${c.x}`, async () => {
            await page.mouse.move(790, 360);
            await page.mouse.down();
            await page.mouse.move(c.x, 360, { steps: 4 });
            await page.mouse.up();
            const sent = sentMessages(await takeSent(page));
            assert.ok(sent.length >= 1);
            assert.ok(sent.every(([tag]) => tag === -99));
            assert.deepEqual(JSON.parse(sent.at(-1)[1]), c.expected);
        });
    }
    await t.test('a move after the release asks for nothing', async () => {
        await page.mouse.move(600, 200);
        assert.deepEqual(await takeSent(page), []);
    });
});

test('a screen less than 900 pixels high asks once for 800 x 600', async (t) => {
    for (const [screenHeight, expected] of [[899, [[-99, '{"x":800,"y":600}']]], [900, []], [1080, []]])
    {
        await t.test(`screen height ${screenHeight}`, async () => {
            const page = await openPage(chromium.browser, { screenHeight });
            await openEditor(page);
            await settle(page, 1000);
            assert.deepEqual(sentMessages(await takeSent(page)), expected);
            await page.close();
        });
    }
});

test('the Load Preset list: factory and user names, and what a choice sends', async (t) => {
    const page = await openPage(chromium.browser);
    const options = () => page.evaluate(() => Array.from(document.getElementById('presets').options,
                                                          (o) => [o.textContent, o.value, o.className, o.disabled]));

    await t.test('a list before the plug-in information has only user names', async () => {
        await call(page, samfd(200, ['Early']));
        await settle(page);
        assert.deepEqual(await options(), [['Factory Presets', 'Factory Presets', '', true],
                                           ['User Presets', 'User Presets', '', true], ['Early', 'Early', 'user-preset', false]]);
    });

    await openEditor(page, { presets: ['Warm', 'Café', 'Тёплый 🎚'] });
    await takeSent(page);

    await t.test('the refilled list chooses the first factory preset', async () => {
        assert.deepEqual(await options(), [
            ['Factory Presets', 'Factory Presets', '', true], ['Empty', 'Empty', 'factory-preset', false],
            ['User Presets', 'User Presets', '', true], ['Warm', 'Warm', 'user-preset', false],
            ['Café', 'Café', 'user-preset', false], ['Тёплый 🎚', 'Тёплый 🎚', 'user-preset', false],
        ]);
        assert.equal(await page.inputValue('#presets'), 'Empty');
    });

    const choices = [
        { choose: 'Warm', sent: [[101, 'Warm']] },
        { choose: 'Empty', sent: [[100, 'Empty']] },
        { choose: 'Café', sent: [[101, 'Café']] },
        { choose: 'Тёплый 🎚', sent: [[101, 'Тёплый 🎚']] },
    ];
    for (const c of choices)
    {
        await t.test(`choosing ${c.choose}`, async () => {
            await showDialog(page, 'loadPresetModal');
            await page.selectOption('#presets', c.choose);
            const sent = await takeSent(page);
            assert.deepEqual(sentMessages(sent), c.sent);
            // The name goes back as the very bytes the plug-in sent.
            assert.equal(Buffer.from(sent[0].data, 'base64').toString('hex'), Buffer.from(c.choose).toString('hex'));
            await waitHidden(page, 'loadPresetModal');
        });
    }
});

test('Save sends the typed name, empty or in any script, and closes the dialog', async (t) => {
    const page = await openPage(chromium.browser);
    await openEditor(page);
    await takeSent(page);
    for (const name of ['My preset', '', 'Привет', 'Bass 🎸 boost', 'Ünïcødé'])
    {
        await t.test(JSON.stringify(name), async () => {
            await showDialog(page, 'savePresetModal');
            await page.fill('#presetName', name);
            await page.click('#savePresetModalOk');
            await waitHidden(page, 'savePresetModal');
            assert.deepEqual(sentMessages(await takeSent(page)), [[102, name]]);
        });
    }
});

// The notice under the status line: the transport's word on the link to the plug-in and the
// plug-in's word on a preset save, each in turn; a save's failure stays until a save succeeds.
test('the notice says when the plug-in cannot be reached and when a preset save failed', async () => {
    const page = await openPage(chromium.browser);
    await openEditor(page);
    const notice = () => page.textContent('#msg-notice');
    const link = (state) => page.evaluate((s) => dispatchEvent(new CustomEvent('webviewlink', { detail: { state: s } })), state);
    const saved = (payload) => call(page, samfd(201, payload));
    const kUnreachable = 'Cannot reach the plug-in. Trying again ...';
    const kRefused = 'The plug-in refused a change. Reload the editor.';
    const steps = [
        [() => link('retrying'), kUnreachable],
        [() => link('reached'), ''],
        [() => link('refused'), kRefused],
        [() => link('reached'), ''],
        [() => saved({ name: 'Warm <b>', saved: false }), 'Could not save the preset "Warm <b>".'],
        [() => link('retrying'), kUnreachable], // the link first, while it is down
        [() => link('reached'), 'Could not save the preset "Warm <b>".'],
        [() => saved({ name: 'Warm', saved: true }), ''],
        [() => saved({ name: 'x' }), 'Could not save the preset "x".'], // no word of success is none
        [() => saved('garbage'), 'Could not save the preset "x".'],
    ];
    for (const [step, want] of steps)
    {
        await step();
        assert.equal(await notice(), want);
    }
    assert.equal(await page.$$eval('#msg-notice *', (children) => children.length), 0, 'text only');
});

test('after a click on RESET the space key does not click it again', async () => {
    const page = await openPage(chromium.browser);
    await openEditor(page, { status: 5 });
    await takeSent(page);
    await page.click('#btn-reset');
    await page.keyboard.press('Space');
    await page.keyboard.press('Enter');
    const sent = await takeSent(page);
    assert.deepEqual(sent.map((m) => [m.paramIdx, m.value]), [[0, 1], [0, 0]]);
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
});

test('names and texts from the plug-in go into the page as text only', async () => {
    const page = await openPage(chromium.browser);
    await page.evaluate(() => {
        const span = document.createElement('span');
        span.className = 'track-name';
        document.body.appendChild(span);
    });
    const markup = '<img src=x onerror="window.__ran=1">';
    await openEditor(page, {
        info: { version: `$& ${markup}`, copyright: `$' <b onmouseover="window.__ran=2">c</b>`, buildDate: '$1 $$',
                trackname: `${markup}.fxp`, factoryPresets: [markup] },
        presets: [`${markup}.fxp`, '</option><option>x'],
    });
    await settle(page, 200);
    const result = await page.evaluate(() => ({
        ran: window.__ran,
        images: document.querySelectorAll('#aboutModal img').length,
        bold: document.querySelectorAll('#aboutModal b').length,
        about: document.querySelector('#aboutModal .modal-body p').textContent,
        track: document.querySelector('.track-name').textContent,
        options: Array.from(document.getElementById('presets').options, (o) => o.textContent),
    }));
    assert.equal(result.ran, undefined);
    assert.equal(result.images, 2, 'only the two logos');
    assert.equal(result.bold, 0);
    assert.equal(result.about, `Version $& ${'<img src=x onerror="window.__ran=1">'}$' <b onmouseover="window.__ran=2">c</b>Built on $1 $$Made with iPlug2`);
    assert.equal(result.track, `${markup}.fxp`);
    assert.deepEqual(result.options, ['Factory Presets', markup, 'User Presets', `${markup}.fxp`, '</option><option>x']);

    await call(page, samfd(-2, { trackname: '' }));
    assert.equal(await page.textContent('.track-name'), 'Track with no name');
});

test('a UTF-8 name from the plug-in shows as its characters', async () => {
    const page = await openPage(chromium.browser);
    await openEditor(page, { presets: ['Café', '日本語'], info: { copyright: '© 2025 Tarvik Oy' } });
    const names = await page.evaluate(() => Array.from(document.querySelectorAll('#presets .user-preset'), (o) => o.textContent));
    assert.deepEqual(names, ['Café', '日本語']);
    assert.ok((await page.textContent('#aboutModal .modal-body')).includes('© 2025 Tarvik Oy'));
});
