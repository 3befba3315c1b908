// Writes the editor page as one self-contained HTML document: every style sheet, script, font
// and image the source page links is put inline. The same sources give the same bytes.
//
//   node inline.mjs <source.html> <output.html>
//
// Only files next to the page or in the project's node_modules are taken; a link to anything
// else (another site, an absolute path) stops the build, so the document never loads anything.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const kMaxDocumentBytes = 2 * 1024 * 1024;

const kMimeTypes = {
    '.png': 'image/png',
    '.woff': 'font/woff',
    '.woff2': 'font/woff2',
    '.svg': 'image/svg+xml',
};

class InlineError extends Error {}

// The file a relative reference names, kept inside the allowed folders.
function resolveLocal(reference, fromDir, allowedRoots)
{
    if (/^[a-z][a-z0-9+.-]*:/i.test(reference) || reference.startsWith('/') || reference.startsWith('\\'))
        throw new InlineError(`not a local file: ${reference}`);
    const file = path.resolve(fromDir, reference.split(/[?#]/)[0]);
    if (!allowedRoots.some((root) => file === root || file.startsWith(root + path.sep)))
        throw new InlineError(`outside the page's folders: ${reference}`);
    if (!fs.existsSync(file))
        throw new InlineError(`missing: ${reference}`);
    return file;
}

function dataUri(file)
{
    const mime = kMimeTypes[path.extname(file).toLowerCase()];
    if (!mime)
        throw new InlineError(`no known type: ${file}`);
    return `data:${mime};base64,${fs.readFileSync(file).toString('base64')}`;
}

const stripSourceMap = (text) => text.replace(/\/[*/][#@] sourceMappingURL=[^\n]*?(\*\/)?\s*$/gm, '');

function inlineCss(file, allowedRoots)
{
    const dir = path.dirname(file);
    const css = stripSourceMap(fs.readFileSync(file, 'utf8'));
    return css.replace(/url\(\s*(["']?)([^"')]+)\1\s*\)/g, (whole, quote, reference) => {
        if (reference.startsWith('data:'))
            return whole;
        return `url("${dataUri(resolveLocal(reference, dir, allowedRoots))}")`;
    });
}

// A script or style sheet body that cannot end its element early.
function guardEnd(text, tag)
{
    return text.replace(new RegExp(`</(${tag})`, 'gi'), '<\\/$1');
}

export function inlinePage(sourceFile, projectRoot)
{
    const pageDir = path.dirname(path.resolve(sourceFile));
    const allowedRoots = [pageDir, path.join(path.resolve(projectRoot), 'node_modules')];
    let html = fs.readFileSync(sourceFile, 'utf8');

    html = html.replace(/<link\s+rel="stylesheet"\s+href="([^"]+)"\s*\/?>/g, (whole, reference) => {
        const css = inlineCss(resolveLocal(reference, pageDir, allowedRoots), allowedRoots);
        return `<style>\n${guardEnd(css, 'style')}\n</style>`;
    });
    html = html.replace(/<script\s+src="([^"]+)"\s*><\/script>/g, (whole, reference) => {
        const js = stripSourceMap(fs.readFileSync(resolveLocal(reference, pageDir, allowedRoots), 'utf8'));
        return `<script>\n${guardEnd(js, 'script')}\n</script>`;
    });
    html = html.replace(/<img\s([^>]*?)src="([^"]+)"/g, (whole, before, reference) => {
        return `<img ${before}src="${dataUri(resolveLocal(reference, pageDir, allowedRoots))}"`;
    });

    const leftover = html.match(/<(link|script)\s[^>]*(href|src)=|<img\s[^>]*src="(?!data:)/i);
    if (leftover)
        throw new InlineError(`a reference was left out of the document: ${leftover[0]}`);
    if (!html.startsWith('<!DOCTYPE html'))
        throw new InlineError('the document must begin with <!DOCTYPE html');
    const size = Buffer.byteLength(html, 'utf8');
    if (size >= kMaxDocumentBytes)
        throw new InlineError(`the document is ${size} bytes, not under ${kMaxDocumentBytes}`);
    return html;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url))
{
    const [source, output] = process.argv.slice(2);
    if (!source || !output)
    {
        console.error('usage: node inline.mjs <source.html> <output.html>');
        process.exit(2);
    }
    const projectRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
    try
    {
        const html = inlinePage(source, projectRoot);
        fs.mkdirSync(path.dirname(path.resolve(output)), { recursive: true });
        const temp = `${output}.tmp`;
        fs.writeFileSync(temp, html);
        fs.renameSync(temp, output);
    }
    catch (e)
    {
        console.error(`inline: ${e instanceof InlineError ? e.message : e.stack}`);
        process.exit(1);
    }
}
