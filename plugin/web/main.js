// The editor page's behaviour: status texts, the meter animation while the plug-in learns, the
// colour modes, the dialogs, the resize corner, the messages to the plug-in and the notice of
// what failed to reach it.
'use strict';

const kMsgPluginInfo = -2;
const kMsgUserPresets = 200;
const kMsgPresetSaved = 201;
const kMsgStatus = 50;
const kMsgLoadFactoryPreset = 100;
const kMsgLoadUserPreset = 101;
const kMsgSaveUserPreset = 102;
const kMsgSetUiMode = 999;
const kMsgResizeEditor = -99;
const kCtrlBandLevelFirst = 90;
const kCtrlBandLevelLast = 95;

const kStatusTexts = [
    'Waiting for audio ...',
    'Measuring LUFS level ...',
    'Waiting for LUFS level to settle...',
    'Setting high pass filter',
    'Setting EQ filters',
    'All done! Processing audio.',
];
const kStatusDone = 5;

document.plugInfo = { dark: 0 };
document.learning = true;

let animationTimer = null;

// One step of the learning animation: random levels from -42 to -25 on every level meter, again
// every 300 ms while the plug-in learns.
function animateMeters()
{
    animationTimer = null;
    for (const control of controls)
    {
        if (control instanceof iSegmentMeter && control._minVal === -42)
            control.setValue(-42 + Math.random() * 18);
    }
    if (document.learning)
        animationTimer = setTimeout(animateMeters, 300);
}

function startAnimation()
{
    clearTimeout(animationTimer);
    animateMeters();
}

// Stops the animation, the step already due included, so that no random level is painted over
// the real ones once learning is over.
function stopAnimation()
{
    clearTimeout(animationTimer);
    animationTimer = null;
}

// Colour mode 0 follows the system, 1 is light, 2 dark; a number or a one-digit text.
function handleUIModeChange(mode)
{
    const root = document.documentElement;
    switch (String(mode))
    {
    case '0':
        root.setAttribute('data-bs-theme',
                          window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light');
        break;
    case '1':
        root.setAttribute('data-bs-theme', 'light');
        break;
    case '2':
        root.setAttribute('data-bs-theme', 'dark');
        break;
    default:
        break;
    }
}

// Replaces the first occurrence of a placeholder in the text of an element's subtree, as text.
function replacePlaceholder(root, placeholder, value)
{
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode())
    {
        if (node.data.includes(placeholder))
        {
            node.data = node.data.replace(placeholder, () => value);
            return;
        }
    }
}

function textOf(value)
{
    return value === undefined || value === null ? '' : String(value);
}

function onPluginInfo(info)
{
    if (info === null || typeof info !== 'object' || Array.isArray(info))
        return;
    document.plugInfo = info;
    const about = document.getElementById('aboutModal');
    replacePlaceholder(about, '{plugInfo.version}', textOf(info.version));
    replacePlaceholder(about, '{plugInfo.buildDate}', textOf(info.buildDate));
    replacePlaceholder(about, '{plugInfo.copyright}', textOf(info.copyright));
    for (const el of document.getElementsByClassName('track-name'))
        el.textContent = info.trackname ? String(info.trackname) : 'Track with no name';
    handleUIModeChange(info.dark);
}

function onUserPresets(names)
{
    if (!Array.isArray(names))
        return;
    const select = document.getElementById('presets');
    const heading = (text) => {
        const option = new Option(text);
        option.disabled = true;
        return option;
    };
    const entry = (name, cls) => {
        const option = new Option(String(name), String(name));
        option.className = cls;
        return option;
    };
    const factory = Array.isArray(document.plugInfo.factoryPresets) ? document.plugInfo.factoryPresets : [];
    select.replaceChildren(heading('Factory Presets'), ...factory.map((n) => entry(n, 'factory-preset')),
                           heading('User Presets'), ...names.map((n) => entry(n, 'user-preset')));
    const first = Array.from(select.options).findIndex((o) => !o.disabled);
    if (first >= 0)
        select.selectedIndex = first;
}

function onPresetChosen()
{
    const select = document.getElementById('presets');
    const option = select.options[select.selectedIndex];
    if (!option)
        return;
    const tag = option.classList.contains('factory-preset') ? kMsgLoadFactoryPreset : kMsgLoadUserPreset;
    SAMFUI(tag, -1, option.value);
    bootstrap.Modal.getOrCreateInstance(document.getElementById('loadPresetModal')).hide();
}

function onStatus(message)
{
    const status = message !== null && typeof message === 'object' ? message.status : undefined;
    const known = Number.isInteger(status) && status >= 0 && status < kStatusTexts.length;
    document.getElementById('msg-status').textContent = known ? kStatusTexts[status] : '';
    if (status === kStatusDone)
    {
        if (document.learning)
        {
            document.learning = false;
            stopAnimation();
        }
    }
    else if (!document.learning)
    {
        document.learning = true;
        startAnimation();
    }
}

// The notice under the status line: what went wrong with the link to the plug-in or a preset
// save, as plain text; empty when nothing did.
const notices = { link: '', save: '' };

function showNotices()
{
    document.getElementById('msg-notice').textContent = notices.link || notices.save;
}

function onLink(state)
{
    notices.link = state === 'retrying'  ? 'Cannot reach the plug-in. Trying again ...'
                   : state === 'refused' ? 'The plug-in refused a change. Reload the editor.'
                                         : '';
    showNotices();
}

function onPresetSaved(result)
{
    if (result === null || typeof result !== 'object')
        return;
    notices.save = result.saved === true ? '' : `Could not save the preset "${textOf(result.name)}".`;
    showNotices();
}

function OnArbitraryMessage(msgTag, msgVal)
{
    let payload;
    try
    {
        payload = JSON.parse(DecodePayload(msgVal));
    }
    catch (e)
    {
        return;
    }
    switch (Number(msgTag))
    {
    case kMsgPluginInfo:
        onPluginInfo(payload);
        break;
    case kMsgUserPresets:
        onUserPresets(payload);
        break;
    case kMsgStatus:
        onStatus(payload);
        break;
    case kMsgPresetSaved:
        onPresetSaved(payload);
        break;
    default:
        break;
    }
}

function sendResize(width, height)
{
    SAMFUI(kMsgResizeEditor, -1, JSON.stringify({ x: width, y: height }));
}

// The corner at the bottom right: dragging it asks the plug-in for a new editor size, kept in
// the proportions the window had at set-up.
function addResizeCorner()
{
    const corner = document.createElement('div');
    corner.id = 'resize-corner';
    Object.assign(corner.style, {
        position: 'absolute',
        right: '0px',
        bottom: '0px',
        width: '48px',
        height: '48px',
        borderBottom: '8px solid rgb(255,205,67)',
        borderRight: '8px solid rgb(255,205,67)',
    });
    let following = false;
    corner.addEventListener('mouseenter', () => (corner.style.cursor = 'nwse-resize'));
    corner.addEventListener('mouseleave', () => (corner.style.cursor = 'initial'));
    corner.addEventListener('mousedown', (e) => {
        following = true;
        e.preventDefault();
    });
    window.addEventListener('mousemove', (e) => {
        if (!following)
            return;
        const width = Math.min(document.uimaxwidth, Math.max(document.uiminwidth, e.clientX));
        sendResize(width, width / document.uiratio);
    });
    window.addEventListener('mouseup', () => (following = false));
    document.body.appendChild(corner);
}

function onControlSetup()
{
    window.addEventListener('ControlChange', (e) => {
        const { tag, value } = e.detail;
        if (document.learning && tag >= kCtrlBandLevelFirst && tag <= kCtrlBandLevelLast)
            return; // the animation owns the level meters while the plug-in learns
        for (const control of GetControlByMessageId(tag))
            control.setValue(value);
    });

    startAnimation();

    for (const radio of document.querySelectorAll('input[type="radio"][name="meter"]'))
    {
        radio.addEventListener('change', () => {
            const meter = GetControlById('vumeter');
            if (meter && !Array.isArray(meter))
                meter.setMessageIdx(radio.value === 'gr' ? 3 : radio.value === 'in' ? 1 : 2);
        });
    }

    const width = document.documentElement.clientWidth;
    const height = document.documentElement.clientHeight;
    document.uiratio = width / height;
    document.uiminwidth = width / 2;
    document.uimaxwidth = width * 2;

    if (!/iOS|iPhone|iPad/.test(navigator.userAgent))
        addResizeCorner();

    document.getElementById('savePresetModalOk').addEventListener('click', () => {
        SAMFUI(kMsgSaveUserPreset, -1, document.getElementById('presetName').value);
    });

    window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
        handleUIModeChange(document.plugInfo.dark);
    });

    if (window.screen.height < 900)
        sendResize(800, 600);
}

window.addEventListener('ArbitraryMessage', (e) => OnArbitraryMessage(e.detail.tag, e.detail.value));
window.addEventListener('ControlSetup', onControlSetup);
window.addEventListener('webviewlink', (e) => onLink(e.detail && e.detail.state));

document.getElementById('presets').addEventListener('change', onPresetChosen);

const darkSelect = document.getElementById('dark');
darkSelect.addEventListener('change', () => {
    handleUIModeChange(darkSelect.value);
    document.plugInfo.dark = darkSelect.value;
    SAMFUI(kMsgSetUiMode, -1, JSON.stringify({ dark: darkSelect.value }));
});
document.getElementById('aboutModal').addEventListener('shown.bs.modal', () => {
    darkSelect.value = String(document.plugInfo.dark);
});

document.addEventListener('DOMContentLoaded', () => {
    for (const el of document.querySelectorAll('[data-bs-toggle="tooltip"]'))
        new bootstrap.Tooltip(el);
});
