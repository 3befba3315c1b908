// icontrols: classes that turn page elements into controls.
//
// A parameter control holds its parameter's normalised value (0..1), shows it and sends every
// change to the plug-in through SPVFUI; a display control (a meter) holds a plain value and sends
// nothing. Needs SPVFUI and GetControlByParamId from the glue.
'use strict';

// Mappings between normalised and plain values.
const kDisplayLinear = 0;
const kDisplayLog = 1;
const kDisplayExp = 2;
const kDisplaySquared = 3;
const kDisplaySquareRoot = 4;
const kDisplayCubed = 5;
const kDisplayCubeRoot = 6;

// A description entry that is null or missing reads as 0.
function descriptionNumber(value)
{
    return value === null || value === undefined ? 0 : Number(value);
}

function pixels(text)
{
    return parseFloat(String(text).replace('px', ''));
}

class iControl
{
    constructor(options)
    {
        this._domElement = document.getElementById(options.id);
        const style = this._domElement ? getComputedStyle(this._domElement) : null;
        this._height = style ? pixels(style.height) : 0;
        this._width = style ? pixels(style.width) : 0;
        this._left = style ? pixels(style.left) : 0;
        this._top = style ? pixels(style.top) : 0;
        this._captured = false;
        this._informHostOfParamChange = true;
        this._paramIdx = -1;
        this._minVal = 0;
        this._maxVal = 1;
        this._defaultVal = 0;
        this._value = 0;
        this._step = 10;
        this._displayType = 0;
        this._label = '';
        this._changeCallback = () => {};
        this._paramData = undefined;
        this._receiveMessage = -1;
        this._disabled = false;
        this._dispatchingChange = false;

        if (options.paramData)
        {
            this.setParamData(options.paramData);
            this._paramIdx = descriptionNumber(options.paramData.id);
            this._value = this._minVal === this._maxVal ? 0 : this.toNormalized(this._defaultVal);
        }
        if (options.value)
            this._value = options.value;
        if (options.messageId !== undefined && options.messageId !== null)
            this._receiveMessage = options.messageId;

        if (this._domElement)
        {
            this._domElement.addEventListener('dblclick', (e) => this.onDoubleClick(e));
            if (typeof ResizeObserver === 'function')
                new ResizeObserver(() => this.onResize()).observe(this._domElement);
        }
    }

    // A double-click resets a parameter control to its default, as a user edit. A control with
    // no parameter has no default to go back to and ignores it.
    onDoubleClick(e)
    {
        e.stopPropagation();
        if (this._disabled || this._paramIdx < 0)
            return;
        this.setValue(this.toNormalized(this._defaultVal));
    }

    // Redraw at the new size, without a change of value.
    onResize()
    {
        const style = getComputedStyle(this._domElement);
        this._height = pixels(style.height);
        this._width = pixels(style.width);
        if (this._domElement.offsetParent !== null)
            this.setValue(this._value);
    }

    setValue(value)
    {
        if (typeof value !== 'number' || Number.isNaN(value))
            return;
        value = Math.min(1, Math.max(0, value));
        if (value === this._value)
            return;
        this._value = value;
        if (this._informHostOfParamChange && this._paramIdx >= 0)
            SPVFUI(this._paramIdx, value);
        this._changeCallback(this.fromNormalized(value));
        this._dispatchingChange = true;
        this._domElement.dispatchEvent(new Event('change'));
        this._dispatchingChange = false;
        if (this._paramIdx >= 0)
        {
            // Controls of the same parameter follow; the plug-in hears the change once.
            for (const other of GetControlByParamId(this._paramIdx))
            {
                if (other === this)
                    continue;
                other.setInformHostOfParamChange(false);
                other.setValue(value);
                other.setInformHostOfParamChange(true);
            }
        }
    }

    getValue()
    {
        return this._value;
    }

    fromNormalized(v)
    {
        const m = this._minVal;
        const M = this._maxVal;
        switch (this._displayType)
        {
        case kDisplayLinear:
            return m + (M - m) * v;
        case kDisplayLog: {
            const lo = Math.max(m, 0.000001);
            return Math.exp(Math.log(lo) + v * Math.log(M / lo));
        }
        case kDisplaySquared:
            return m + Math.pow(v, 0.5) * (M - m);
        case kDisplaySquareRoot:
            return m + Math.pow(v, 2) * (M - m);
        case kDisplayCubed:
            return m + Math.pow(v, 0.3) * (M - m);
        case kDisplayCubeRoot:
            return m + Math.pow(v, 3) * (M - m);
        default:
            return undefined; // kDisplayExp and unknown types have no mapping
        }
    }

    toNormalized(x)
    {
        const m = this._minVal;
        const M = this._maxVal;
        switch (this._displayType)
        {
        case kDisplayLinear:
            return (x - m) / (M - m);
        case kDisplayLog: {
            const lo = Math.max(m, 0.000001);
            return (Math.log(x) - Math.log(lo)) / Math.log(M / lo);
        }
        case kDisplaySquared:
            return Math.pow((x - m) / (M - m), 2);
        case kDisplaySquareRoot:
            return Math.pow((x - m) / (M - m), 0.5);
        case kDisplayCubed:
            return Math.pow((x - m) / (M - m), 1 / 0.3);
        case kDisplayCubeRoot:
            return Math.pow((x - m) / (M - m), 1 / 3);
        default:
            return undefined;
        }
    }

    // The plain value rounded to the parameter's step, as a number box shows it ('' for none).
    displayText(v)
    {
        const plain = this.fromNormalized(v);
        const shown = Math.round(plain * this._step) / this._step;
        return Number.isFinite(shown) ? String(shown) : '';
    }

    setParamData(paramData)
    {
        this._paramData = paramData;
        this._minVal = descriptionNumber(paramData.min);
        this._maxVal = descriptionNumber(paramData.max);
        this._defaultVal = descriptionNumber(paramData.default);
        this._step = 1 / descriptionNumber(paramData.step);
        this._displayType = descriptionNumber(paramData.displayType);
        this._label = paramData.label;
    }

    getParamIdx()
    {
        return this._paramIdx;
    }

    getMessageIdx()
    {
        return this._receiveMessage;
    }

    setMessageIdx(idx)
    {
        this._receiveMessage = idx;
    }

    getDomElement()
    {
        return this._domElement;
    }

    setCaptured(toggle)
    {
        this._captured = toggle;
    }

    isCaptured()
    {
        return this._captured;
    }

    setInformHostOfParamChange(toggle)
    {
        this._informHostOfParamChange = toggle;
    }

    setChangeCallback(func)
    {
        this._changeCallback = func;
    }

    setDisabled(disabled)
    {
        this._disabled = disabled;
        this._domElement.classList.toggle('disabled', disabled);
    }

    isDisabled()
    {
        return this._disabled;
    }
}

// Drags, wheel steps and fine adjustment with Shift.
class iDraggable extends iControl
{
    constructor(options)
    {
        super(options);
        this._startX = -1;
        this._startY = -1;
        this._endX = -1;
        this._endY = -1;
        this._horizontal = Boolean(options.horizontal);
        this._gearing = this._horizontal ? 2 : 4;
        this._fineAdjust = false;

        const el = this._domElement;
        el.addEventListener('mouseenter', () => {
            if (!this._captured && !this._disabled)
                el.style.cursor = this._horizontal ? 'ew-resize' : 'ns-resize';
        });
        el.addEventListener('mouseleave', () => {
            if (!this._captured && !this._disabled)
                el.style.cursor = 'initial';
        });
        el.addEventListener('wheel', (e) => this.onWheel(e), { passive: false });
        el.addEventListener('mousedown', (e) => this.onDragStart(e));
        this._touchStartHandler = (e) => this.onDragStart(e);
        el.addEventListener('touchstart', this._touchStartHandler, { passive: false });
        el.addEventListener('touchend', (e) => this.onDragEnd(e));
        document.addEventListener('mousemove', (e) => this.onDragMove(e));
        document.addEventListener('touchmove', (e) => this.onDragMove(e), { passive: false });
        document.addEventListener('mouseup', (e) => this.onDragEnd(e));
        // Shift held: every movement has a quarter of its effect. A held key repeats its
        // key-down; only the first one counts.
        document.addEventListener('keydown', (e) => {
            if (e.key === 'Shift' && !this._fineAdjust && !this._disabled)
            {
                this._fineAdjust = true;
                this._gearing *= 4;
            }
        });
        document.addEventListener('keyup', (e) => {
            if (e.key === 'Shift' && this._fineAdjust)
            {
                this._fineAdjust = false;
                this._gearing /= 4;
            }
        });
    }

    onWheel(e)
    {
        e.preventDefault();
        if (this._disabled)
            return;
        const steps = e.deltaY / 100;
        const change = (this._horizontal ? steps : -steps) * 0.05 / this._gearing;
        this.setValue(this._value + change);
    }

    // The touch point, or the mouse pointer when the primary button alone is pressed.
    pointOf(e)
    {
        if (e.touches && e.touches.length > 0)
            return [e.touches[0].clientX, e.touches[0].clientY];
        if (e.buttons === 1)
            return [e.clientX, e.clientY];
        return [-1, -1];
    }

    onDragStart(e)
    {
        if (this._disabled)
            return;
        [this._startX, this._startY] = this.pointOf(e);
        this._captured = true;
        this._domElement.classList.add('captured-control');
    }

    onDragMove(e)
    {
        if (this._disabled || !this._captured)
            return;
        const [x, y] = this.pointOf(e);
        if (!e.touches && e.buttons === 1)
            e.preventDefault();
        this._endX = x;
        this._endY = y;
        let change = 0;
        if (this._horizontal && this._startX !== -1 && x !== -1)
            change = (this._startX - x) / this._width * 0.5 / this._gearing;
        else if (!this._horizontal && this._startY !== -1 && y !== -1)
            change = (this._startY - y) / this._height * 0.5 / this._gearing;
        if (change !== 0)
            this.setValue(this._value + change);
        this._startX = x;
        this._startY = y;
    }

    onDragEnd(e)
    {
        if (this._disabled || !this._captured)
            return;
        this._captured = false;
        this._domElement.classList.remove('captured-control');
        if (document.activeElement && document.activeElement !== document.body)
            document.activeElement.blur();
    }
}

// Attaches the usual behaviour of a number box that shows a control's plain value: a click
// selects its text; leaving it, or Enter, takes the typed number.
function attachNumberBox(control, box)
{
    box.addEventListener('click', () => {
        if (!control._disabled)
            box.select();
    });
    box.addEventListener('blur', () => {
        if (!control._disabled)
            control.setValue(control.toNormalized(Number(box.value)));
    });
    box.addEventListener('keydown', (e) => {
        if (e.key !== 'Enter' || control._disabled)
            return;
        control.setValue(control.toNormalized(Number(box.value)));
        box.blur();
    });
}

class iVerticalFader extends iDraggable
{
    constructor(options)
    {
        super(options);
        const el = this._domElement;
        this._fader = el.tagName === 'OBJECT' && el.contentDocument ? el.contentDocument : el;
        this._cursor = this._fader.querySelector('.cursor');
        this._inputValue = options.inputValueId ? document.getElementById(options.inputValueId) : null;
        this._gearing = 0.5;
        if (this._inputValue)
            attachNumberBox(this, this._inputValue);
        window.addEventListener('resize', () => this.updateFader());
        this.setValue(this._value);
    }

    // The cursor sits at the bottom; value 1 moves it up by the fader's height less its own.
    updateFader()
    {
        if (!this._cursor)
            return;
        const travel = this._domElement.clientHeight - this._cursor.offsetHeight;
        this._cursor.style.transform = 'translateY(' + -this._value * travel + 'px)';
    }

    setValue(value)
    {
        super.setValue(value);
        this.updateFader();
        if (this._inputValue)
            this._inputValue.value = this.displayText(this._value);
    }
}

class iRotatingKnob extends iDraggable
{
    constructor(options)
    {
        super(options);
        this._knob = this._domElement;
        this._rotator = this._knob.querySelector('.rotator');
        this._minAngle = -135;
        this._maxAngle = 135;
        this._angle = 0;
        this._inputValue = options.inputValueId ? document.getElementById(options.inputValueId) : null;
        this._gearing = 2;
        if (this._inputValue)
        {
            attachNumberBox(this, this._inputValue);
            if (this._inputValue.tagName === 'SELECT')
            {
                this._inputValue.addEventListener('change', () => {
                    if (!this._disabled)
                        this.setValue(this.toNormalized(Number(this._inputValue.value)));
                });
            }
        }
        this.setValue(this._value);
    }

    updateKnob()
    {
        const angle = this._minAngle + (this._maxAngle - this._minAngle) * this._value;
        this._angle = Math.min(135, Math.max(-135, angle));
        if (this._rotator)
            this._rotator.style.transform = 'rotate(' + this._angle + 'deg)';
    }

    setValue(value)
    {
        super.setValue(value);
        this.updateKnob();
        if (this._inputValue)
            this._inputValue.value = this.displayText(this._value);
    }
}

// A number box that can also be dragged.
class iDraggableInput extends iDraggable
{
    constructor(options)
    {
        super(options);
        const box = this._domElement;
        this._touchStartTime = 0;
        this._touchStartX = 0;
        this._touchStartY = 0;
        this._hasMoved = false;
        this._dragThreshold = 5;
        this._tapTimeThreshold = 200;

        box.addEventListener('blur', () => {
            if (!this._disabled)
                this.setValue(this.toNormalized(Number(box.value)));
        });
        box.addEventListener('keydown', (e) => {
            if (e.key !== 'Enter' || this._disabled)
                return;
            this.setValue(this.toNormalized(Number(box.value)));
            box.blur();
        });
        box.addEventListener('click', (e) => {
            if (!this._disabled && e.detail > 0)
                box.select();
        });

        // Touch: no on-screen keyboard until a short tap that did not move.
        box.removeEventListener('touchstart', this._touchStartHandler);
        box.addEventListener('touchstart', (e) => {
            if (this._disabled)
                return;
            this._touchStartTime = Date.now();
            this._touchStartX = e.touches[0].clientX;
            this._touchStartY = e.touches[0].clientY;
            this._hasMoved = false;
            e.preventDefault();
            this.onDragStart(e);
        }, { passive: false });
        document.addEventListener('touchmove', (e) => {
            if (this._disabled || !this._captured || !e.touches.length)
                return;
            if (Math.abs(e.touches[0].clientX - this._touchStartX) > this._dragThreshold ||
                Math.abs(e.touches[0].clientY - this._touchStartY) > this._dragThreshold)
                this._hasMoved = true;
        }, { passive: false });
        box.addEventListener('touchend', () => {
            if (this._disabled)
                return;
            if (!this._hasMoved && Date.now() - this._touchStartTime < this._tapTimeThreshold)
            {
                box.focus();
                setTimeout(() => box.select(), 10);
            }
        });

        this.setValue(this._value);
    }

    setValue(value)
    {
        const box = this._domElement;
        if (typeof value === 'number')
        {
            const plain = this.fromNormalized(value);
            if (box.hasAttribute('min') && plain < Number(box.getAttribute('min')))
                value = this.toNormalized(Number(box.getAttribute('min')));
            if (box.hasAttribute('max') && plain > Number(box.getAttribute('max')))
                value = this.toNormalized(Number(box.getAttribute('max')));
        }
        super.setValue(value);
        box.value = this.displayText(this._value);
    }
}

// A switch: a click toggles between 0 and 1.
class iSwitch extends iControl
{
    constructor(options)
    {
        super(options);
        this._domElement.addEventListener('click', () => {
            if (this._disabled)
                return;
            this.setValue(this._value === 0 ? 1 : 0);
            this._domElement.blur();
        });
        this.updateSwitch();
    }

    updateSwitch()
    {
        const el = this._domElement;
        if (el.type === 'checkbox')
            el.checked = this._value === 1;
        else
            el.classList.toggle('on', this._value === 1);
    }

    setValue(value)
    {
        super.setValue(value);
        this.updateSwitch();
    }
}

// A momentary button: a click sends 1 and then 0.
class iButton extends iControl
{
    constructor(options)
    {
        super(options);
        this._domElement.addEventListener('click', () => {
            if (this._disabled)
                return;
            iControl.prototype.setValue.call(this, 1);
            iControl.prototype.setValue.call(this, 0);
            // Keep no keyboard focus: the next space press is meant for the host, not for
            // another click.
            this._domElement.blur();
        });
    }
}

class iSelect extends iControl
{
    constructor(options)
    {
        super(options);
        this._domElement.addEventListener('change', () => {
            if (this._disabled || this._dispatchingChange)
                return; // not the user's: the change event every change of value raises
            this._domElement.blur();
            this.setValue(this.toNormalized(Number(this._domElement.value)));
        });
    }

    setValue(value)
    {
        if (typeof value === 'number' && !Number.isNaN(value))
        {
            const plain = Math.round(this.fromNormalized(Math.min(1, Math.max(0, value))));
            this._domElement.value = String(plain);
        }
        super.setValue(value);
    }
}

class iRadio extends iControl
{
    constructor(options)
    {
        super(options);
        this._domElement.addEventListener('click', () => {
            if (this._disabled)
                return;
            this._domElement.blur();
            this.setValue(this.toNormalized(Number(this._domElement.value)));
        });
    }

    setValue(value)
    {
        super.setValue(value);
        this._domElement.checked = Number(this._domElement.value) === this.fromNormalized(this._value);
    }
}

class iText extends iControl
{
    constructor(options)
    {
        super(options);
        this._domElement.addEventListener('input', () => {
            if (!this._disabled)
                this.setValue(this.toNormalized(Number(this._domElement.value)));
        });
    }

    setValue(value)
    {
        super.setValue(value);
        const plain = this.fromNormalized(this._value);
        if (document.activeElement !== this._domElement)
            this._domElement.value = plain === undefined ? '' : String(plain);
    }
}

// A column of segments lit from the zero value to the value, with a peak hold.
class iSegmentMeter extends iControl
{
    constructor(options)
    {
        super(options);
        const given = (text) => text !== undefined && text !== null && String(text) !== '';
        this._minVal = Number(options.minVal);
        this._maxVal = Number(options.maxVal);
        this._value = this._minVal - 1;
        this._peakVal = this._minVal;
        this._zeroVal = given(options.zeroVal) ? Number(options.zeroVal) : this._minVal;
        this._decayTime = given(options.decayTime) ? Number(options.decayTime) : 100;
        this._nrSegments = given(options.nrSegments) ? Number(options.nrSegments)
                                                     : this._domElement.children.length;
        this._needsUpdate = false;
        this._animationFrameId = 0;

        setInterval(() => this.decayPeakValue(), 3000);
        if (this._decayTime > 0)
            setInterval(() => this.decayValue(), this._decayTime);
        this.scheduleUpdate();
    }

    scheduleUpdate()
    {
        if (this._needsUpdate)
            return;
        this._needsUpdate = true;
        this._animationFrameId = requestAnimationFrame(() => {
            if (!this._needsUpdate)
                return;
            this.updateMeter();
            this._needsUpdate = false;
        });
    }

    updateMeter()
    {
        const segments = Array.from(this._domElement.children).slice(0, this._nrSegments);
        const zero = this._zeroVal;
        const value = this._value;
        for (const segment of segments)
        {
            const s = Number(segment.getAttribute('data-value'));
            const lit = (zero <= s && s <= value) || (value <= s && s <= zero);
            segment.classList.toggle('meter-on', lit);
        }
        if (this._peakVal > this._minVal)
        {
            for (const segment of segments)
            {
                if (Number(segment.getAttribute('data-value')) === this._peakVal)
                    segment.classList.add('meter-on');
            }
        }
    }

    // A plain value, floored. Nothing is ever sent to the plug-in.
    setValue(value)
    {
        if (typeof value !== 'number' || Number.isNaN(value))
            return;
        value = Math.floor(value);
        if (this._decayTime <= 0 || value > this._value)
        {
            this._value = value;
            this.scheduleUpdate();
        }
        if (value > this._peakVal)
        {
            this._peakVal = value;
            this.scheduleUpdate();
        }
    }

    decayValue()
    {
        if (this._value > this._minVal)
        {
            this._value -= 1;
            this.scheduleUpdate();
        }
    }

    decayPeakValue()
    {
        if (this._peakVal > this._minVal)
        {
            this._peakVal = this._minVal;
            this.scheduleUpdate();
        }
    }
}

// A needle meter drawn as a vector graphic in its container.
class iNeedleVUMeter extends iControl
{
    constructor(options)
    {
        super(options);
        const ticks = options.ticks ? String(options.ticks).split(',').map((t) => parseInt(t, 10))
                                    : [-20, -10, -7, -5, -3, -2, -1, 0, 1, 2, 3];
        this._ticks = ticks;
        this._x = options.shape === 'lin' ? 'lin' : 'log';
        this._redifabove = options.redifabove ? parseInt(options.redifabove, 10) || 0 : 0;
        this._minVal = ticks[0];
        this._maxVal = ticks[ticks.length - 1];
        this._width = 400;
        this._height = 220;
        this._fps = 60;
        this._tickLength = 10;
        this._textOffset = 30;
        this._center = { x: 200, y: 220 };
        this._vuVal = 0;
        this._envVuVal = 0;
        this._envAlpha = Math.pow(0.001, 1 / (0.3 * this._fps));

        const ns = 'http://www.w3.org/2000/svg';
        const svg = document.createElementNS(ns, 'svg');
        svg.setAttribute('id', options.id + '-svg');
        svg.setAttribute('viewBox', '0 0 400 220');
        svg.setAttribute('preserveAspectRatio', 'xMidYMid meet');
        this._scaleGroup = document.createElementNS(ns, 'g');
        this._scaleGroup.setAttribute('transform', 'translate(60, 50) scale(0.7, 1)');
        this._needleGroup = document.createElementNS(ns, 'g');
        this._needleGroup.setAttribute('transform', 'translate(200, 220) scale(-1, -1)');
        const needle = document.createElementNS(ns, 'line');
        for (const [k, v] of [['x1', 0], ['y1', 0], ['x2', 0], ['y2', 200], ['stroke', 'black'], ['stroke-width', 4]])
            needle.setAttribute(k, v);
        this._needleGroup.appendChild(needle);
        const hub = document.createElementNS(ns, 'circle');
        for (const [k, v] of [['cx', 200], ['cy', 220], ['r', 30], ['fill', 'black']])
            hub.setAttribute(k, v);
        svg.append(this._scaleGroup, this._needleGroup, hub);
        this._domElement.replaceChildren(svg);

        this.drawScale();
        this.setValue(0);
        const loop = () => {
            this.setNeedle();
            requestAnimationFrame(loop);
        };
        requestAnimationFrame(loop);
    }

    xOf(t)
    {
        if (this._x === 'lin')
            return 250 + (3 * t + 1) * 400 / 200;
        return Math.exp(Math.log(1.055) * 2.1 * t) * 400 / 1.5;
    }

    drawScale()
    {
        const ns = 'http://www.w3.org/2000/svg';
        for (const t of this._ticks)
        {
            const x = this.xOf(t);
            const alert = t > this._redifabove;
            const colour = alert ? 'red' : 'black';
            const line = document.createElementNS(ns, 'line');
            for (const [k, v] of [['x1', x], ['y1', 10], ['x2', x], ['y2', 20], ['stroke', colour], ['stroke-width', 4]])
                line.setAttribute(k, v);
            line.setAttribute('class', alert ? 'tick tick-alert' : 'tick');
            const text = document.createElementNS(ns, 'text');
            for (const [k, v] of [['x', x], ['y', 50], ['font-family', 'Arial'], ['font-size', 22],
                                  ['text-anchor', 'middle'], ['fill', colour]])
                text.setAttribute(k, v);
            text.setAttribute('class', alert ? 'label label-alert' : 'label');
            text.textContent = String(t);
            this._scaleGroup.append(line, text);
        }
    }

    setValue(value)
    {
        if (typeof value === 'number' && !Number.isNaN(value))
            this._vuVal = value;
    }

    setNeedle()
    {
        const a = this._envAlpha;
        this._envVuVal = a * (this._envVuVal - this._vuVal) + this._vuVal;
        const level = Math.min(this._maxVal, Math.max(this._minVal, this._envVuVal));
        const x = this.xOf(level);
        const angle = Math.atan((x - 200) / 220) * 180 / Math.PI;
        this._needleGroup.setAttribute('transform',
                                       'rotate(' + angle + ', 200, 220) translate(200, 220) scale(-1, -1)');
    }
}
