// The editor end to end: the real plug-in in the stand-in host (editor_e2e_driver), its page in
// Debian's Chromium, joined by the real-browser web view. Each step drives the page as a person
// does and checks what reached the plug-in, or drives the plug-in and checks what the page shows.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

const kChromiumArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                       '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Every wait is bounded; the bound is far beyond what a step takes on a loaded machine.
const kBoundMs = 60000;

const range = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

const kStatusTexts = ['Waiting for audio ...', 'Measuring LUFS level ...', 'Waiting for LUFS level to settle...',
                      'Setting high pass filter', 'Setting EQ filters', 'All done! Processing audio.'];

// The driver program: one command per line in, one JSON line per command out.
class Driver
{
    constructor(executable, env)
    {
        this.child = spawn(executable, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
        this.lines = [];
        this.waiting = [];
        this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
        this.exited.then(({ code, signal }) => {
            for (const waiter of this.waiting.splice(0))
                waiter({ exited: true, code, signal });
        });
        this.child.on('error', (e) => {
            for (const waiter of this.waiting.splice(0))
                waiter({ error: String(e) });
        });
        readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
            const waiter = this.waiting.shift();
            if (waiter)
                waiter(JSON.parse(line));
            else
                this.lines.push(JSON.parse(line));
        });
    }

    // The next answer, or a failure when none comes within two bounds (a command may play for a while).
    next()
    {
        if (this.lines.length)
            return Promise.resolve(this.lines.shift());
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => {
                this.waiting.splice(this.waiting.indexOf(waiter), 1);
                reject(new Error('the driver did not answer'));
            }, 2 * kBoundMs);
            const waiter = (answer) => {
                clearTimeout(timer);
                resolve(answer);
            };
            this.waiting.push(waiter);
        });
    }

    command(text)
    {
        this.child.stdin.write(text + '\n');
        return this.next();
    }

    // Asks for the state until it satisfies the condition (the page's messages arrive in the
    // driver's loop on their own time), at most kBoundMs.
    async until(condition, what)
    {
        const end = Date.now() + kBoundMs;
        for (;;)
        {
            const state = await this.command('state');
            if (condition(state))
                return state;
            if (Date.now() > end)
                assert.fail(`driver never reached: ${what}; last state ${JSON.stringify(state)}`);
            await new Promise((resolve) => setTimeout(resolve, 50));
        }
    }

    async quit()
    {
        this.child.stdin.end('quit\n');
        return this.exited;
    }
}

let dataHome;
let driver;
let browserContext;
let browser;
let page;
let profile;
const pageErrors = [];

const presetFolder = () => path.join(dataHome, 'TarvikSorvelin');

// The values lit in a segment meter, in the page's order (top to bottom).
const litValues = (id) =>
    page.$$eval(`#${id} p.meter-on`, (segments) => segments.map((s) => Number(s.dataset.value)));

before(async () => {
    const executable = process.env.TARVIK_E2E_DRIVER;
    assert.ok(executable, 'TARVIK_E2E_DRIVER names the driver program');
    dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvik-e2e-home-'));
    driver = new Driver(executable, { ...process.env, XDG_DATA_HOME: dataHome });
    const { url } = await driver.next();
    assert.match(url ?? '', /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{48}$/);

    profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvik-e2e-chromium-'));
    browserContext = await chromium.launchPersistentContext(profile, {
        executablePath: process.env.TARVIK_CHROMIUM || '/usr/bin/chromium',
        headless: true,
        args: kChromiumArgs,
    });
    browser = browserContext.browser();
    const context = await browser.newContext({ viewport: { width: 800, height: 370 },
                                               screen: { width: 1920, height: 1080 }, deviceScaleFactor: 1 });
    page = await context.newPage();
    page.setDefaultTimeout(kBoundMs);
    page.on('pageerror', (e) => pageErrors.push(e.stack || String(e)));
    await page.goto(url);
});

// Opens a dialog and waits until its opening transition has ended. Until then the dialog ignores
// its own buttons' dismissal (a click no person makes that fast, but a test on a slow machine can).
async function openDialog(id, open)
{
    await page.evaluate((dialog) => {
        window.__shown = false;
        document.getElementById(dialog).addEventListener('shown.bs.modal', () => (window.__shown = true), { once: true });
    }, id);
    await open();
    await page.waitForFunction(() => window.__shown);
}

// A script error in the page fails the test it happened in.
afterEach(() => {
    const errors = pageErrors.splice(0);
    if (errors.length)
        throw new Error(`script errors in the page:\n${errors.join('\n')}`);
});

// Each test starts with no dialog open, whatever the test before it left. A dialog still in its
// opening transition ignores hide(), so it is asked again until it has gone.
beforeEach(async () => {
    await page.waitForFunction(() => {
        for (const dialog of document.querySelectorAll('.modal.show'))
            bootstrap.Modal.getOrCreateInstance(dialog).hide();
        return document.querySelector('.modal.show, .modal-backdrop') === null;
    }, undefined, { polling: 100 });
});

after(async () => {
    await browserContext?.close();
    if (driver)
    {
        const { code, signal } = await driver.quit();
        assert.equal(signal, null);
        assert.equal(code, 0);
    }
    for (const dir of [profile, dataHome])
        if (dir)
            fs.rmSync(dir, { recursive: true, force: true });
});

test('the page follows the plug-in while it learns and shows the real levels when it is done', async () => {
    // Opened with processing set up but before any audio: waiting.
    let state = await driver.command('state');
    assert.equal(state.status, 0);
    await page.waitForFunction((text) => document.querySelector('#msg-status').textContent.trim() === text,
                               kStatusTexts[0]);

    state = await driver.command('play 0.5');
    assert.equal(state.learning, true);
    assert.ok(state.status === 1 || state.status === 2, `status ${state.status}`);
    await page.waitForFunction((text) => document.querySelector('#msg-status').textContent.trim() === text,
                               kStatusTexts[state.status]);

    state = await driver.command('learn');
    assert.equal(state.learned, true);
    await page.waitForFunction((text) => document.querySelector('#msg-status').textContent.trim() === text,
                               kStatusTexts[5]);

    // Each level meter shows the engine's level, truncated as sent: lit from -42 up to it (once a
    // peak held from the learning animation has been let go).
    const want = state.levels.map((level) => {
        const top = Math.trunc(level);
        const lit = [];
        for (let v = -24; v >= -42; --v)
            if (v <= top)
                lit.push(v);
        return lit;
    });
    assert.ok(want.some((lit) => lit.length > 0 && lit.length < 19), `levels ${state.levels} light some meter`);
    const end = Date.now() + kBoundMs;
    let shown;
    for (;;)
    {
        shown = [];
        for (let band = 1; band <= 6; ++band)
            shown.push(await litValues(`band${band}-meter`));
        if (JSON.stringify(shown) === JSON.stringify(want) || Date.now() > end)
            break;
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.deepEqual(shown, want);
});

test('RESET starts a new pass, and the page says so', async () => {
    const editsBefore = (await driver.command('state')).edits.length;
    await page.click('#btn-reset');
    await driver.until((s) => JSON.stringify(s.edits.slice(editsBefore)) === '[[0,1],[0,0]]',
                       'Reset set on, then off, from the page');
    // One block: the new pass has begun and nothing else moves the status until more audio comes.
    const state = await driver.command('play 0.011');
    assert.equal(state.learning, true);
    assert.equal(state.analysisRunning, false);
    assert.ok(state.status <= 2, `status ${state.status}`);
    await page.waitForFunction((text) => document.querySelector('#msg-status').textContent.trim() === text,
                               kStatusTexts[state.status]);
    // The button gave the focus away: the space key does not press it again.
    assert.notEqual(await page.evaluate(() => document.activeElement.id), 'btn-reset');
});

// The key-downs arrive in the order of the presses: a key-down for "a" would show between the
// two spaces' pairs.
test('a space press in the page posts a key-down to the thread queue, then one to the host window', async () => {
    const before = (await driver.command('state')).keyDowns.length;
    await page.keyboard.press('Space');
    await page.keyboard.press('a');
    await page.keyboard.press('Space');
    const state = await driver.until((s) => s.keyDowns.length >= before + 4, 'four key-downs');
    const space = [{ window: 'thread', key: 32, lParam: 0 }, { window: 'host', key: 32, lParam: 0 }];
    assert.deepEqual(state.keyDowns.slice(before), [...space, ...space]);
});

test('choosing Dark in the About dialog writes {"dark":2} into preferences.json', async () => {
    await openDialog('aboutModal', () => page.click('.plug-logo'));
    await page.selectOption('#dark', '2');
    const file = path.join(presetFolder(), 'preferences.json');
    const end = Date.now() + kBoundMs;
    while (!(fs.existsSync(file) && fs.readFileSync(file, 'utf8') === '{"dark":2}') && Date.now() < end)
        await new Promise((resolve) => setTimeout(resolve, 50));
    assert.equal(fs.readFileSync(file, 'utf8'), '{"dark":2}');
    assert.equal(await page.getAttribute('html', 'data-bs-theme'), 'dark');
    await page.click('#aboutModalOk');
    await page.waitForSelector('#aboutModal', { state: 'hidden' });
    await page.waitForSelector('.modal-backdrop', { state: 'detached' });
});

test('saving a preset from the dialog writes the .fxp file and lists it', async () => {
    const name = 'Café ☕ <b>x';
    // The page has no opener for this dialog; open it as a menu of the host would.
    await openDialog('savePresetModal', () => page.evaluate(() => bootstrap.Modal.getOrCreateInstance('#savePresetModal').show()));
    await page.fill('#presetName', name);
    await page.click('#savePresetModalOk');
    const file = path.join(presetFolder(), `${name}.fxp`);
    const end = Date.now() + kBoundMs;
    while (!fs.existsSync(file) && Date.now() < end)
        await new Promise((resolve) => setTimeout(resolve, 50));
    assert.ok(fs.existsSync(file), `${file} written`);
    assert.equal(fs.readFileSync(file).subarray(0, 4).toString('latin1'), 'CcnK');
    await page.waitForFunction((n) => Array.from(document.querySelectorAll('#presets option.user-preset'))
                                          .some((o) => o.textContent === n && o.value === n), name);
    await page.waitForSelector('#savePresetModal', { state: 'hidden' });
    await page.waitForSelector('.modal-backdrop', { state: 'detached' });
});

test('a preset save that fails says so on the page, and the next one that succeeds clears it', async () => {
    const save = async (name) => {
        await openDialog('savePresetModal', () => page.evaluate(() => bootstrap.Modal.getOrCreateInstance('#savePresetModal').show()));
        await page.fill('#presetName', name);
        await page.click('#savePresetModalOk');
        await page.waitForSelector('#savePresetModal', { state: 'hidden' });
        await page.waitForSelector('.modal-backdrop', { state: 'detached' });
    };
    const notice = (text) => page.waitForFunction((t) => document.querySelector('#msg-notice').textContent === t, text);
    // A name that cannot be a file's, and one too long for the folder.
    for (const name of ['a/b', 'x'.repeat(300)])
    {
        await save(name);
        await notice(`Could not save the preset "${name}".`);
        assert.ok(!fs.existsSync(path.join(presetFolder(), `${name}.fxp`)));
    }
    await save('Saved after all');
    await notice('');
    assert.ok(fs.existsSync(path.join(presetFolder(), 'Saved after all.fxp')));
});

test('dragging the resize corner resizes the editor within its limits, and the page fits each size', async () => {
    const drag = async (x) => {
        await page.mouse.move(800 - 20, 370 - 20);
        await page.mouse.down();
        await page.mouse.move(x, 300);
        await page.mouse.up();
    };
    for (const [x, width, height] of [[1000, 1000, 462], [300, 400, 185], [2000, 1600, 740]])
    {
        await drag(x);
        const state = await driver.until((s) => s.viewWidth === width && s.viewHeight === height,
                                         `an editor of ${width} x ${height}`);
        assert.deepEqual(state.resizes.at(-1), [width, height]);

        // The host's window takes the size: the page, with the plug-in's real content, fits it.
        await page.setViewportSize({ width, height });
        await page.waitForFunction(([w, h]) => innerWidth === w && innerHeight === h, [width, height]);
        const outside = await page.evaluate(() => {
            const ids = [];
            for (let band = 1; band <= 6; ++band)
                ids.push(`band${band}-meter`, `band${band}-eq`);
            ids.push('amount', 'brightness', 'amount-val', 'brightness-val', 'high-pass', 'btn-reset', 'msg-status');
            const items = ids.map((id) => [id, document.getElementById(id)]);
            items.push(['product logo', document.querySelector('.col-3 .plug-logo')]);
            items.push(['maker logo', document.querySelector('.col-2 .tarvik-logo')]);
            const bad = [];
            for (const [name, element] of items)
            {
                const r = element.getBoundingClientRect();
                if (r.width <= 0 || r.height <= 0 || r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 ||
                    r.bottom > innerHeight + 0.5)
                    bad.push(`${name} ${JSON.stringify(r)}`);
            }
            const root = document.documentElement;
            if (root.scrollWidth > innerWidth || root.scrollHeight > innerHeight)
                bad.push(`scrolls to ${root.scrollWidth} x ${root.scrollHeight}`);
            return bad;
        });
        assert.deepEqual(outside, [], `at ${width} x ${height}`);
        if (process.env.TARVIK_SCREENSHOT_DIR)
        {
            fs.mkdirSync(process.env.TARVIK_SCREENSHOT_DIR, { recursive: true });
            await page.screenshot({ path: path.join(process.env.TARVIK_SCREENSHOT_DIR, `e2e-${width}x${height}.png`) });
        }
        await page.setViewportSize({ width: 800, height: 370 }); // the corner where the next drag starts
    }
});

// Another account holds more connections than the editor's server keeps open, opening a new one
// whenever one is closed. The page loads and every edit reaches the plug-in, in order, while the
// storm goes on (the server goes on closing its connections throughout).
test('another account cannot lock the page out of the editor', async () => {
    const port = new URL(page.url()).port;
    // The storm runs as another account: a copy that the account can run.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvik-e2e-storm-'));
    fs.chmodSync(dir, 0o755);
    const storm = path.join(dir, 'connection_storm');
    fs.copyFileSync(process.env.TARVIK_E2E_STORM, storm);
    fs.chmodSync(storm, 0o755);
    const args = [port, '600', '120', 'idle'];
    const child = process.getuid() === 0
                      ? spawn('setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups', storm, ...args],
                              { stdio: ['ignore', 'pipe', 'inherit'] })
                      : spawn(storm, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let latest = { closed: 0 };
    let context;
    readline.createInterface({ input: child.stdout }).on('line', (line) => (latest = JSON.parse(line)));
    const stormClosed = async (atLeast) => {
        const end = Date.now() + kBoundMs;
        while (latest.closed < atLeast && Date.now() < end)
            await new Promise((resolve) => setTimeout(resolve, 50));
        assert.ok(latest.closed >= atLeast, `the storm's connections closed: ${JSON.stringify(latest)}`);
        return latest.closed;
    };
    try
    {
        // Twice as many closed as it holds: the storm is in full swing.
        let closed = await stormClosed(1200);
        // A browser of its own opens the page: none of its connections was open before the storm.
        // The last test, as that page takes the plug-in's calls from here on.
        const connections = (await driver.command('state')).pageConnections;
        context = await browser.newContext();
        const fresh = await context.newPage();
        fresh.setDefaultTimeout(kBoundMs);
        await fresh.goto(page.url());
        await driver.until((s) => s.pageConnections > connections, 'the new page\'s event stream');
        closed = await stormClosed(closed + 1);

        const before = (await driver.command('state')).edits.length;
        const values = range(1, 20).map((i) => i / 40);
        for (const value of values)
            await fresh.evaluate((v) => SPVFUI(1, v), value);
        const state = await driver.until((s) => s.edits.length >= before + values.length, 'the page\'s 20 edits');
        assert.deepEqual(state.edits.slice(before), values.map((v) => [1, v]));
        assert.equal(await fresh.textContent('#msg-notice'), '');
        await stormClosed(closed + 1);
        assert.equal(child.exitCode, null, 'the storm ran throughout');
    }
    finally
    {
        await context?.close();
        child.kill();
        await new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.on('exit', resolve)));
        fs.rmSync(dir, { recursive: true, force: true });
    }
});
