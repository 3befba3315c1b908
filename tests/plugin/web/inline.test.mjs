// The inlining step: one self-contained, deterministic document under 2 MiB, and a refusal of any
// reference that would make the document load something from elsewhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { inlinePage, kMaxDocumentBytes } from '../../../plugin/web/tools/inline.mjs';
import { root, editorDocument } from './support.mjs';

const source = path.join(root, 'plugin/web/index.html');

test('the editor document is whole, deterministic and under 2 MiB', () => {
    const first = inlinePage(source, root);
    const second = inlinePage(source, root);
    assert.equal(first, second);
    assert.equal(editorDocument(), first, 'the embedded document is the one the sources give');
    assert.ok(first.startsWith('<!DOCTYPE html'));
    assert.ok(Buffer.byteLength(first) < kMaxDocumentBytes, `${Buffer.byteLength(first)} bytes`);
    // Nothing is fetched: no linked file, script or image, no url() outside data.
    const found = (pattern) => Array.from(first.matchAll(pattern), (m) => first.slice(m.index, m.index + 60));
    assert.deepEqual(found(/<link[^>]+href=/gi), []);
    assert.deepEqual(found(/<script[^>]+src=/gi), []);
    assert.deepEqual(found(/<img[^>]+src="(?!data:)/gi), []);
    assert.deepEqual(found(/url\(\s*["']?(?![\s"']|data:)/gi), []);
    assert.deepEqual(found(/sourceMappingURL/g), []);
    for (const asset of ['data:font/woff;base64,', 'data:font/woff2;base64,', 'data:image/png;base64,'])
        assert.ok(first.includes(asset), asset);
    // Each inlined script is one element: none of them ends early.
    assert.equal(first.match(/<script>/g).length, first.match(/<\/script>/g).length);
});

test('references the step must not take are refused', async (t) => {
    const cases = [
        { name: 'another site', html: '<link rel="stylesheet" href="https://example.com/x.css">' },
        { name: 'absolute path', html: '<script src="/etc/hostname"></script>' },
        { name: 'outside the page folders', html: '<img src="../../../../../etc/hostname">' },
        { name: 'a missing file', html: '<script src="missing.js"></script>' },
        { name: 'a font of another site', css: 'a{background:url(//example.com/f.woff)}' },
    ];
    for (const c of cases)
    {
        await t.test(c.name, () => {
            const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvik-inline-'));
            try
            {
                let html = '<!DOCTYPE html><html><head>';
                if (c.css)
                {
                    fs.writeFileSync(path.join(dir, 'x.css'), c.css);
                    html += '<link rel="stylesheet" href="x.css">';
                }
                html += (c.html || '') + '</head></html>';
                fs.writeFileSync(path.join(dir, 'index.html'), html);
                assert.throws(() => inlinePage(path.join(dir, 'index.html'), root));
            }
            finally
            {
                fs.rmSync(dir, { recursive: true, force: true });
            }
        });
    }
});

test('a script holding an end tag stays one element', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvik-inline-'));
    try
    {
        fs.writeFileSync(path.join(dir, 'a.js'), 'var s = "</script><b>x</b>";');
        fs.writeFileSync(path.join(dir, 'index.html'), '<!DOCTYPE html><html><body><script src="a.js"></script></body></html>');
        const html = inlinePage(path.join(dir, 'index.html'), root);
        assert.equal(html.match(/<\/script/gi).length, 1);
        assert.ok(html.includes('"<\\/script><b>x</b>"'));
    }
    finally
    {
        fs.rmSync(dir, { recursive: true, force: true });
    }
});
