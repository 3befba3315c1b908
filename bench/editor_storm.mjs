// The editor's page under a storm of connections from another account. Starts a program that
// prints the editor's address on its first line, starts connection_storm against its port (as the
// account `nobody` when run as root), then, once the storm has run for 3 s, loads the page in
// Debian's Chromium and posts 20 batches from it, one every 1.5 s, timing each (from this program,
// as the page would, when the page did not load).
//
//   node bench/editor_storm.mjs STORM idle|slow SECONDS PROGRAM [ARGS...]
//
// Prints one line of JSON: whether and how fast the page loaded, and each post's status and time.
import { spawn } from 'node:child_process';
import http from 'node:http';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

const [storm, mode, seconds, ...program] = process.argv.slice(2);
const kPosts = 20;

const firstLine = (child) =>
    new Promise((resolve) => readline.createInterface({ input: child.stdout }).once('line', resolve));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const server = spawn(program[0], program.slice(1), { stdio: ['pipe', 'pipe', 'inherit'] });
let url = await firstLine(server);
try
{
    url = JSON.parse(url).url ?? url; // the end-to-end driver answers in JSON
}
catch
{
}
const port = new URL(url).port;
const stormCommand = process.getuid() === 0
                         ? ['setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups', storm, port, process.env.STORM_COUNT || '600', seconds, mode]]
                         : [storm, [port, process.env.STORM_COUNT || '600', seconds, mode]];
const attacker = spawn(stormCommand[0], stormCommand[1], { stdio: ['ignore', 'pipe', 'inherit'] });
const stormLines = [];
readline.createInterface({ input: attacker.stdout }).on('line', (line) => stormLines.push(JSON.parse(line)));
const stormDone = new Promise((resolve) => attacker.on('exit', resolve));
await sleep(3000);

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
                                        args: ['--no-sandbox', '--disable-gpu', '--disable-quic'] });
const page = await browser.newPage();
const result = { mode, load: null, posts: [] };
let started = Date.now();
try
{
    await page.goto(url, { timeout: 10000, waitUntil: 'load' });
    result.load = { ok: true, ms: Date.now() - started };
}
catch (e)
{
    result.load = { ok: false, ms: Date.now() - started, error: String(e.message).split('\n')[0] };
}

if (result.load.ok)
{
    for (let i = 0; i < kPosts; ++i)
    {
        // As the page's transport posts: its document, its token in the header.
        result.posts.push(await page.evaluate(async (n) => {
            const doc = new URL(document.querySelector('script[src^="/startup/"]').src).searchParams.get('doc');
            const token = new URLSearchParams(location.search).get('token');
            const abort = new AbortController();
            const timer = setTimeout(() => abort.abort(), 10000);
            const t0 = performance.now();
            try
            {
                const res = await fetch(`/post?doc=${doc}`, { method: 'POST', signal: abort.signal,
                                                              headers: { 'Content-Type': 'application/json', 'X-Tarvik-Token': token },
                                                              body: JSON.stringify([JSON.stringify(`post ${n}`)]) });
                return { status: res.status, ms: Math.round(performance.now() - t0) };
            }
            catch (e)
            {
                return { status: 0, ms: Math.round(performance.now() - t0), error: String(e) };
            }
            finally
            {
                clearTimeout(timer);
            }
        }, i));
        await sleep(1500);
    }
}
else
{
    // No page: posted as its transport would be, from here (its first document).
    const token = new URL(url).searchParams.get('token');
    for (let i = 0; i < kPosts; ++i)
    {
        const t0 = performance.now();
        result.posts.push(await new Promise((resolve) => {
            const body = JSON.stringify([JSON.stringify(`post ${i}`)]);
            const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/post?doc=1', timeout: 10000,
                                       headers: { 'Content-Type': 'application/json', 'X-Tarvik-Token': token,
                                                  Origin: `http://127.0.0.1:${port}`, 'Content-Length': Buffer.byteLength(body) } },
                                     (res) => {
                                         res.resume();
                                         res.on('end', () => resolve({ status: res.statusCode, ms: Math.round(performance.now() - t0) }));
                                     });
            req.on('timeout', () => req.destroy(new Error('timed out')));
            req.on('error', (e) => resolve({ status: 0, ms: Math.round(performance.now() - t0), error: e.code || String(e) }));
            req.end(body);
        }));
        await sleep(1500);
    }
}
const answered = result.posts.filter((p) => p.status === 204);
result.answered = `${answered.length} of ${kPosts}`;
result.withinOneSecond = answered.filter((p) => p.ms <= 1000).length;
result.maxMs = Math.max(0, ...result.posts.map((p) => p.ms));
await browser.close();
await stormDone;
result.storm = stormLines.at(-1);
result.stormDuringPage = stormLines.find((l) => l.t >= 3);
server.kill('SIGTERM');
console.log(JSON.stringify(result));
process.exit(0);
