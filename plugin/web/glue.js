// The page's side of the bridge to the plug-in.
//
// The plug-in reaches the page only through the receivers below (SPVFD, SCVFD, SCMFD, SAMFD,
// SMMFD, SSMFD), which the web view evaluates as script calls; the page reaches the plug-in only
// through IPlugSendMsg, which the host side defines before any of the page's scripts run. Until
// the controls exist, parameter values and page events wait in two queues; the hand-over after
// the set-up delivers them, events first, in arrival order.
//
// Text payloads travel as base64 of their UTF-8 bytes, both ways.
'use strict';

var parameters = []; // parameter descriptions, in arrival order
var controls = []; // control objects, in creation order
var eventQueue = []; // "ControlChange" and "ArbitraryMessage" events waiting for the controls
var paramQueue = []; // [paramIdx, value] pairs waiting for the controls
var setupReady = false;

// ---- payload coding ------------------------------------------------------------------------

// base64 of the UTF-8 bytes of a text.
function EncodePayload(text)
{
    const bytes = new TextEncoder().encode(String(text));
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
        binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(binary);
}

// The text of a base64 payload of UTF-8 bytes; throws on text that is not base64 or not UTF-8.
function DecodePayload(base64)
{
    const binary = atob(base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++)
        bytes[i] = binary.charCodeAt(i);
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
}

// ---- senders (page to plug-in) -------------------------------------------------------------

function SendToPlugin(message)
{
    if (typeof IPlugSendMsg === 'function')
        IPlugSendMsg(message);
}

// A parameter's new normalised value.
function SPVFUI(paramIdx, value)
{
    if (value === null || value === undefined)
        return;
    SendToPlugin({ msg: 'SPVFUI', paramIdx: paramIdx, value: value });
}

// Begin of a user gesture on a parameter.
function BPCFUI(paramIdx)
{
    SendToPlugin({ msg: 'BPCFUI', paramIdx: paramIdx });
}

// End of a user gesture on a parameter.
function EPCFUI(paramIdx)
{
    SendToPlugin({ msg: 'EPCFUI', paramIdx: paramIdx });
}

// A message with a tag and a text payload.
function SAMFUI(msgTag, ctrlTag = -1, data = '0')
{
    SendToPlugin({ msg: 'SAMFUI', msgTag: msgTag, ctrlTag: ctrlTag, data: EncodePayload(data) });
}

// A MIDI message.
function SMMFUI(statusByte, dataByte1, dataByte2)
{
    SendToPlugin({ msg: 'SMMFUI', statusByte: statusByte, dataByte1: dataByte1, dataByte2: dataByte2 });
}

// A system-exclusive message, passed on as it is.
function SSMFUI(data = 0)
{
    SendToPlugin({ msg: 'SSMFUI', data: data });
}

// ---- controls ------------------------------------------------------------------------------

function AddControl(controlObj)
{
    controls.push(controlObj);
}

// Every control bound to a parameter index (ids compare loosely: "2" matches 2).
function GetControlByParamId(id)
{
    return controls.filter((c) => c.getParamIdx() == id);
}

// Every control that shows the values of a control id.
function GetControlByMessageId(id)
{
    return controls.filter((c) => c.getMessageIdx() == id);
}

// The control bound to the element with this id; a list when several are; undefined when none.
function GetControlById(id)
{
    const found = controls.filter((c) => c.getDomElement() && c.getDomElement().id === id);
    if (found.length === 0)
        return undefined;
    return found.length === 1 ? found[0] : found;
}

function GetParameterInfo(paramIdx)
{
    return parameters.find((p) => p && p.id == paramIdx) || null;
}

// A parameter value from the plug-in: shown by every control of the parameter that no drag
// holds, and never sent back.
function OnParamChange(paramIdx, val)
{
    for (const control of GetControlByParamId(paramIdx))
    {
        if (control.isCaptured())
            continue;
        control.setInformHostOfParamChange(false);
        control.setValue(val);
        control.setInformHostOfParamChange(true);
    }
}

function ApplyParameterDescription(description)
{
    parameters.push(description);
    if (description === null || typeof description !== 'object')
        return;
    for (const control of GetControlByParamId(description.id))
        control.setParamData(description);
}

const kMessageControlTypes = {
    'segment-meter': (el) => new iSegmentMeter({
        id: el.id,
        minVal: el.getAttribute('data-minval'),
        maxVal: el.getAttribute('data-maxval'),
        zeroVal: el.getAttribute('data-zeroval'),
        decayTime: el.getAttribute('data-decaytime'),
        messageId: el.getAttribute('data-messageid'),
    }),
    'vumeter': (el) => new iNeedleVUMeter({
        id: el.id,
        ticks: el.getAttribute('data-ticks'),
        messageId: el.getAttribute('data-messageid'),
        shape: el.getAttribute('data-shape'),
        redifabove: el.getAttribute('data-redifabove'),
    }),
};

function ParameterControlClass(type)
{
    const classes = {
        'knob': iRotatingKnob,
        'vertical-fader': iVerticalFader,
        'switch': iSwitch,
        'button': iButton,
        'draggable-input': iDraggableInput,
        'select': iSelect,
        'radio': iRadio,
        'text': iText,
    };
    const cls = classes[type];
    if (!cls)
        throw new Error('no widget class for the control type ' + type);
    return cls;
}

// Builds the controls from the page's data attributes, once.
function SetupControls()
{
    if (controls.length > 0)
        return;

    for (const el of document.querySelectorAll('[data-messageid]'))
    {
        const make = kMessageControlTypes[el.getAttribute('data-controltype')];
        if (make)
            AddControl(make(el));
    }

    for (const el of document.querySelectorAll('[data-paramid]'))
    {
        const paramData = {
            id: el.getAttribute('data-paramid'),
            min: el.getAttribute('data-min'),
            max: el.getAttribute('data-max'),
            default: el.getAttribute('data-default'),
            step: el.getAttribute('data-step'),
            displayType: el.getAttribute('data-displaytype'),
            label: el.getAttribute('data-label'),
        };
        const type = el.getAttribute('data-controltype');
        const cls = ParameterControlClass(type);
        if (type === 'knob' || type === 'vertical-fader')
            AddControl(new cls({ id: el.id, inputValueId: el.id + '-val', paramData: paramData }));
        else
            AddControl(new cls({ id: el.id, paramData: paramData }));
    }

    window.addEventListener('ControlSetup', () => setTimeout(HandOver, 0), { once: true });
    window.dispatchEvent(new CustomEvent('ControlSetup'));
}

// Delivers what waited for the controls: the events first, then the parameter values.
function HandOver()
{
    setupReady = true;
    const events = eventQueue;
    const values = paramQueue;
    eventQueue = [];
    paramQueue = [];
    for (const event of events)
        window.dispatchEvent(event);
    for (const [paramIdx, val] of values)
        OnParamChange(paramIdx, val);
}

function DispatchOrQueue(event)
{
    if (setupReady)
        window.dispatchEvent(event);
    else
        eventQueue.push(event);
}

// ---- receivers (plug-in to page) -----------------------------------------------------------

// A parameter's normalised value.
function SPVFD(paramIdx, val)
{
    if (setupReady)
        OnParamChange(paramIdx, val);
    else
        paramQueue.push([paramIdx, val]);
}

// A control's display value.
function SCVFD(ctrlTag, val)
{
    DispatchOrQueue(new CustomEvent('ControlChange', { detail: { tag: ctrlTag, value: val } }));
}

// A message for one control; only parameter descriptions (tag -1) are taken.
function SCMFD(ctrlTag, msgTag, msgSize, msg)
{
    if (msgTag != -1)
        return;
    let description;
    try
    {
        description = JSON.parse(DecodePayload(msg));
    }
    catch (e)
    {
        return;
    }
    SetupControls();
    ApplyParameterDescription(description);
}

// A message with a tag and a JSON payload. A payload that is not base64, not UTF-8 or not JSON
// is dropped.
function SAMFD(msgTag, dataSize, msg)
{
    let payload;
    try
    {
        payload = JSON.parse(DecodePayload(msg));
    }
    catch (e)
    {
        return;
    }
    if (payload !== null && typeof payload === 'object' && payload.id === 'params')
    {
        SetupControls();
        if (Array.isArray(payload.params))
            payload.params.forEach(ApplyParameterDescription);
    }
    DispatchOrQueue(new CustomEvent('ArbitraryMessage', { detail: { tag: msgTag, value: msg } }));
}

function SMMFD(statusByte, dataByte1, dataByte2) {}

function SSMFD(offset, size, msg) {}

document.addEventListener('DOMContentLoaded', SetupControls);
