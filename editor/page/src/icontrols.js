// icontrols: controls that bind HTML elements to plug-in parameters (or to a
// control tag of the plug-in), keep the normalized value, draw it and post
// every change made on the page as SPVFUI.

const kDisplayLinear = 0;
const kDisplayLog = 1;
const kDisplayExp = 2;
const kDisplaySquared = 3;
const kDisplaySquareRoot = 4;
const kDisplayCubed = 5;
const kDisplayCubeRoot = 6;

function PixelsOf(text) {
  return parseFloat(text);
}

// Rounds half upward, as the field and the select show values.
function RoundHalfUp(x) {
  return Math.floor(x + 0.5);
}

class iControl {
  constructor(options) {
    this._domElement = document.getElementById(options.id);
    if (!this._domElement) throw new Error("no element " + options.id);
    const style = getComputedStyle(this._domElement);
    this._height = PixelsOf(style.height);
    this._width = PixelsOf(style.width);
    this._left = PixelsOf(style.left);
    this._top = PixelsOf(style.top);
    this._captured = false;
    this._informHostOfParamChange = true;
    this._paramIdx = -1;
    this._minVal = 0;
    this._maxVal = 1;
    this._defaultVal = 0;
    this._value = 0;
    this._step = 10;
    this._displayType = kDisplayLinear;
    this._label = "";
    this._changeCallback = () => {};
    this._paramData = options.paramData;
    this._receiveMessage = -1;
    this._disabled = false;

    const p = options.paramData;
    if (p) {
      this._paramIdx = Number(p.id);
      this._minVal = Number(p.min);
      this._maxVal = Number(p.max);
      this._defaultVal = Number(p.default);
      this._value = this._defaultVal;
      this._step = 1 / Number(p.step);
      this._displayType = Number(p.displayType);
      this._label = p.label;
    }
    if (options.value) this._value = options.value;
    if (options.messageId) this._receiveMessage = options.messageId;

    this._domElement.addEventListener("dblclick", (e) => {
      e.stopPropagation();
      this.setValue(this.toNormalized(this._defaultVal));
    });

    // Subclasses draw in setValue; calling it with the stored value redraws
    // once the element has a size and is shown.
    if (typeof ResizeObserver === "function") {
      this._resizeObserver = new ResizeObserver(() => {
        if (this._domElement.offsetParent !== null) this.setValue(this._value);
      });
      this._resizeObserver.observe(this._domElement);
    }
  }

  fromNormalized(value) {
    const min = this._minVal;
    const max = this._maxVal;
    switch (this._displayType) {
      case kDisplayLinear:
        return min + (max - min) * value;
      case kDisplayLog: {
        const a = Math.log(Math.max(min, 0.000001));
        const m = Math.log(max / Math.max(min, 0.000001));
        return Math.exp(a + value * m);
      }
      case kDisplaySquared:
        return min + Math.pow(value, 0.5) * (max - min);
      case kDisplaySquareRoot:
        return min + Math.pow(value, 2) * (max - min);
      case kDisplayCubed:
        return min + Math.pow(value, 0.3) * (max - min);
      case kDisplayCubeRoot:
        return min + Math.pow(value, 3) * (max - min);
      default:
        return undefined; // kDisplayExp and unknown types have no mapping
    }
  }

  toNormalized(value) {
    const min = this._minVal;
    const max = this._maxVal;
    const r = (value - min) / (max - min);
    switch (this._displayType) {
      case kDisplayLinear:
        return r;
      case kDisplayLog: {
        const a = Math.log(Math.max(min, 0.000001));
        const m = Math.log(max / Math.max(min, 0.000001));
        return (Math.log(value) - a) / m;
      }
      case kDisplaySquared:
        return Math.pow(r, 1 / 0.5);
      case kDisplaySquareRoot:
        return Math.pow(r, 1 / 2);
      case kDisplayCubed:
        return Math.pow(r, 1 / 0.3);
      case kDisplayCubeRoot:
        return Math.pow(r, 1 / 3);
      default:
        return undefined;
    }
  }

  // The change rule. Returns whether the value changed.
  setValue(value) {
    if (typeof value !== "number" || Number.isNaN(value)) return false;
    value = Math.min(1, Math.max(0, value));
    if (value === this._value) return false;
    this._value = value;
    if (this._informHostOfParamChange) SPVFUI(this._paramIdx, value);
    this._changeCallback(this.fromNormalized(value));
    this._domElement.dispatchEvent(new Event("change"));
    for (const other of GetControlByParamId(this._paramIdx)) {
      if (other === this) continue;
      other.setInformHostOfParamChange(false);
      try {
        other.setValue(value);
      } finally {
        other.setInformHostOfParamChange(true);
      }
    }
    return true;
  }

  setParamData(paramData) {
    this._paramData = paramData;
    this._minVal = paramData.min;
    this._maxVal = paramData.max;
    this._defaultVal = paramData.default;
    this._step = 1 / paramData.step;
    this._displayType = paramData.displayType;
    this._label = paramData.label;
  }

  setChangeCallback(func) {
    this._changeCallback = func;
  }

  setDisabled(disabled) {
    this._disabled = disabled;
    this._domElement.classList.toggle("disabled", !!disabled);
  }

  isDisabled() {
    return this._disabled;
  }

  getValue() {
    return this._value;
  }

  getParamIdx() {
    return this._paramIdx;
  }

  getMessageIdx() {
    return this._receiveMessage;
  }

  setMessageIdx(idx) {
    this._receiveMessage = idx;
  }

  getDomElement() {
    return this._domElement;
  }

  setCaptured(captured) {
    this._captured = captured;
  }

  isCaptured() {
    return this._captured;
  }

  setInformHostOfParamChange(inform) {
    this._informHostOfParamChange = inform;
  }
}

// Shift held anywhere makes every draggable control four times finer. One
// document listener pair serves all of them; key repeats do not count.
const ShiftFineAdjust = {
  held: false,
  draggables: [],
  install() {
    document.addEventListener("keydown", (e) => {
      if (e.key !== "Shift" || this.held) return;
      this.held = true;
      for (const d of this.draggables) d._gearing *= 4;
    });
    document.addEventListener("keyup", (e) => {
      if (e.key !== "Shift" || !this.held) return;
      this.held = false;
      for (const d of this.draggables) d._gearing /= 4;
    });
  },
};
ShiftFineAdjust.install();

class iDraggable extends iControl {
  constructor(options) {
    super(options);
    this._startX = 0;
    this._startY = 0;
    this._endX = 0;
    this._endY = 0;
    this._horizontal = options.horizontal;
    this._gearing = options.horizontal === true ? 2 : 4;
    this._height = PixelsOf(getComputedStyle(this._domElement).height);
    this._initDragging();
  }

  _setGearing(gearing) {
    this._gearing = ShiftFineAdjust.held ? gearing * 4 : gearing;
  }

  _readGeometry() {
    const style = getComputedStyle(this._domElement);
    this._height = PixelsOf(style.height);
    this._width = PixelsOf(style.width);
    this._left = PixelsOf(style.left);
    this._top = PixelsOf(style.top);
  }

  _capture(x, y) {
    this._startX = x;
    this._startY = y;
    this._captured = true;
    this._domElement.classList.add("captured-control");
  }

  _drag(x, y) {
    this._endX = x;
    this._endY = y;
    let change = 0;
    if (this._startX !== -1 && this._startY !== -1 && x !== -1 && y !== -1) {
      change = this._horizontal
        ? ((this._startX - this._endX) / this._width) * 0.5 / this._gearing
        : ((this._startY - this._endY) / this._height) * 0.5 / this._gearing;
    }
    this.setValue(this._value + change);
    this._startX = this._endX;
    this._startY = this._endY;
  }

  _release() {
    this._captured = false;
    this._domElement.classList.remove("captured-control");
    if (document.activeElement) document.activeElement.blur();
  }

  _initDragging() {
    const el = this._domElement;
    ShiftFineAdjust.draggables.push(this);

    el.addEventListener("mousedown", (e) => {
      if (this._disabled) return;
      if (e.buttons === 1) this._capture(e.clientX, e.clientY);
      else this._capture(-1, -1);
    });
    el.addEventListener("touchstart", (e) => {
      if (this._disabled) return;
      const t = e.changedTouches[0];
      this._capture(t ? t.clientX : -1, t ? t.clientY : -1);
    });
    document.addEventListener("mousemove", (e) => {
      if (this._disabled || !this._captured || e.buttons !== 1) return;
      e.preventDefault();
      this._drag(e.clientX, e.clientY);
    });
    document.addEventListener("touchmove", (e) => {
      if (this._disabled || !this._captured) return;
      const t = e.changedTouches[0];
      this._drag(t ? t.clientX : -1, t ? t.clientY : -1);
    });
    document.addEventListener("mouseup", () => {
      if (this._disabled || !this._captured) return;
      this._release();
    });
    el.addEventListener("touchend", () => {
      if (this._disabled || !this._captured) return;
      this._release();
    });
    el.addEventListener(
      "wheel",
      (e) => {
        if (this._disabled) return;
        e.preventDefault();
        let change = (e.deltaY / 100) * 0.05 / this._gearing;
        if (!this._horizontal) change = -change;
        this.setValue(this._value + change);
      },
      { passive: false }
    );
    el.addEventListener("mouseenter", () => {
      if (this._disabled || this._captured) return;
      el.style.cursor = this._horizontal ? "ew-resize" : "ns-resize";
    });
    el.addEventListener("mouseleave", () => {
      if (this._disabled) return;
      el.style.cursor = "initial";
    });
    new MutationObserver(() => this._readGeometry()).observe(el, {
      attributes: true,
      childList: true,
      subtree: true,
    });
  }
}

// A text field that shows the plain value and takes typed values. Shared by
// the number fields and the value fields of faders and knobs.
function BindValueField(control, field, onDraw) {
  const apply = () => {
    if (control._disabled) return;
    control.setValue(control.toNormalized(Number(field.value)));
  };
  field.addEventListener("click", () => {
    if (control._disabled) return;
    if (typeof field.select === "function") field.select();
  });
  field.addEventListener("blur", apply);
  field.addEventListener("keydown", (e) => {
    if (control._disabled) return;
    if (e.keyCode === 13) {
      apply();
      field.blur();
    }
  });
}

function SteppedText(control) {
  return RoundHalfUp(control.fromNormalized(control._value) * control._step) / control._step;
}

class iDraggableInput extends iDraggable {
  constructor(options) {
    super(options);
    BindValueField(this, this._domElement);
    this.setValue(this._value);
  }

  setValue(value) {
    const el = this._domElement;
    if (el.hasAttribute("min") && this.fromNormalized(value) < Number(el.getAttribute("min")))
      value = this.toNormalized(Number(el.getAttribute("min")));
    if (el.hasAttribute("max") && this.fromNormalized(value) > Number(el.getAttribute("max")))
      value = this.toNormalized(Number(el.getAttribute("max")));
    const changed = super.setValue(value);
    el.value = SteppedText(this); // NaN (no range yet) leaves the field empty
    return changed;
  }
}

class iSelect extends iControl {
  constructor(options) {
    super(options);
    this._domElement.addEventListener("change", () => {
      if (this._disabled) return;
      if (document.activeElement) document.activeElement.blur();
      this.setValue(this.toNormalized(Number(this._domElement.value)));
    });
  }

  setValue(value) {
    if (typeof value === "number" && !Number.isNaN(value)) {
      // Limited first, so a value out of range shows the nearest end option
      // instead of no option, which the change handler would read back as 0.
      const shown = Math.min(1, Math.max(0, value));
      this._domElement.value = String(RoundHalfUp(this.fromNormalized(shown)));
    }
    return super.setValue(value);
  }
}

class iSwitch extends iControl {
  constructor(options) {
    super(options);
    this._domElement.addEventListener("click", () => {
      if (this._disabled) return;
      this.setValue(this._value == 0 ? 1 : 0);
      this._redraw();
      if (document.activeElement) document.activeElement.blur();
    });
  }

  _redraw() {
    const el = this._domElement;
    if (el.type === "checkbox") el.checked = this._value === 1;
    else el.classList.toggle("on", this._value === 1);
  }

  setValue(value) {
    const changed = super.setValue(value);
    this._redraw();
    return changed;
  }
}

class iButton extends iControl {
  constructor(options) {
    super(options);
    this._domElement.addEventListener("click", () => {
      if (this._disabled) return;
      this.setValue(1);
      this.setValue(0);
    });
  }
}

class iRadio extends iControl {
  constructor(options) {
    super(options);
    this._domElement.addEventListener("click", (e) => {
      if (this._disabled) return;
      if (document.activeElement) document.activeElement.blur();
      this.setValue(this.toNormalized(Number(e.target.value)));
    });
  }

  setValue(value) {
    const changed = super.setValue(value);
    this._domElement.checked = Number(this._domElement.value) == this.fromNormalized(this._value);
    return changed;
  }
}

class iText extends iControl {
  constructor(options) {
    super(options);
    this._domElement.addEventListener("input", () => {
      if (this._disabled) return;
      this.setValue(this.toNormalized(Number(this._domElement.value)));
    });
  }

  setValue(value) {
    const changed = super.setValue(value);
    this._domElement.value = this.fromNormalized(this._value);
    return changed;
  }
}

// The document inside an <object> or <iframe> element, or the element itself.
function EmbeddedRoot(element) {
  try {
    const doc = element.contentDocument;
    if (doc && doc.documentElement) return doc.documentElement;
  } catch (e) {
    // a foreign document cannot be reached
  }
  return element;
}

class iVerticalFader extends iDraggable {
  constructor(options) {
    super(options);
    this._setGearing(0.5);
    this._valueField = options.inputValueId ? document.getElementById(options.inputValueId) : null;
    if (this._valueField) BindValueField(this, this._valueField);
    window.addEventListener("resize", () => this._redraw());
    this.setValue(this._value);
  }

  _redraw() {
    const fader = EmbeddedRoot(this._domElement);
    const cursor = fader.querySelector(".cursor");
    if (cursor) {
      const faderHeight = fader.getBoundingClientRect().height;
      const cursorHeight = cursor.getBoundingClientRect().height;
      cursor.style.transform = "translateY(" + -this._value * (faderHeight - cursorHeight) + "px)";
    }
    if (this._valueField) this._valueField.value = SteppedText(this);
  }

  setValue(value) {
    const changed = super.setValue(value);
    this._redraw();
    return changed;
  }
}

class iRotatingKnob extends iDraggable {
  constructor(options) {
    super(options);
    this._setGearing(2);
    this._valueField = options.inputValueId ? document.getElementById(options.inputValueId) : null;
    if (this._valueField) {
      BindValueField(this, this._valueField);
      if (this._valueField.tagName === "SELECT") {
        this._valueField.addEventListener("change", () => {
          if (this._disabled) return;
          this.setValue(this.toNormalized(Number(this._valueField.value)));
        });
      }
    }
    this.setValue(this._value);
  }

  setValue(value) {
    const changed = super.setValue(value);
    const rotator = EmbeddedRoot(this._domElement).querySelector(".rotator");
    if (rotator) {
      const angle = Math.min(135, Math.max(-135, -135 + 270 * this._value));
      rotator.style.transformBox = "fill-box";
      rotator.style.transformOrigin = "center";
      rotator.style.transform = "rotate(" + angle + "deg)";
    }
    if (this._valueField) this._valueField.value = SteppedText(this);
    return changed;
  }
}

// Ten (or nrSegments) lit segments, listening to a control tag. It never
// posts to the plug-in: rises show at once, falls come from its own decay.
class iSegmentMeter extends iControl {
  constructor(options) {
    super(options);
    this._value = options.minVal - 1;
    this._minVal = options.minVal;
    this._maxVal = options.maxVal;
    this._peakVal = options.minVal;
    this._zeroVal = options.zeroVal ? options.zeroVal : options.minVal;
    this._decayTime = options.decayTime ? options.decayTime : 100;
    this._nrSegments = options.nrSegments ? options.nrSegments : this._domElement.children.length;
    this._needsUpdate = false;
    this._animationFrameId = undefined;
    this.scheduleUpdate();
    if (this._decayTime > 0) setInterval(() => this.decayValue(), this._decayTime);
    setInterval(() => this.decayPeakValue(), 3000);
  }

  setValue(value) {
    const level = Math.floor(value);
    if (this._decayTime === 0) {
      this._value = level;
      this._maxVal = level;
    }
    if (level > this._value) {
      this._value = level;
      this.scheduleUpdate();
    }
    if (level > this._peakVal) {
      this._peakVal = level;
      this.scheduleUpdate();
    }
  }

  scheduleUpdate() {
    if (this._needsUpdate) return;
    this._needsUpdate = true;
    this._animationFrameId = requestAnimationFrame(() => this.updateMeter());
  }

  updateMeter() {
    if (!this._needsUpdate) return;
    const segments = this._domElement.children;
    const count = Math.min(this._nrSegments, segments.length);
    for (let i = 0; i < count; i++) {
      const s = Number(segments[i].dataset ? segments[i].dataset.value : segments[i].getAttribute("data-value"));
      let lit = (s >= this._zeroVal && s <= this._value) || (s >= this._value && s <= this._zeroVal);
      if (this._peakVal > this._minVal && s === this._peakVal) lit = true;
      segments[i].classList.toggle("meter-on", lit);
    }
    // No further frame is requested: a change (a rise, a decay step, a peak
    // reset) schedules its own, so a meter at rest costs nothing.
    this._needsUpdate = false;
  }

  decayValue() {
    if (this._value > this._minVal) {
      this._value -= 1;
      this.scheduleUpdate();
    }
  }

  decayPeakValue() {
    if (this._peakVal > this._minVal) {
      this._peakVal = this._minVal;
      this.scheduleUpdate();
    }
  }
}

// Needle meter on an SVG scale; listens to a control tag, never posts.
class iNeedleVUMeter extends iControl {
  constructor(options) {
    super(options);
    const svgNs = "http://www.w3.org/2000/svg";
    const make = (name, attributes) => {
      const node = document.createElementNS(svgNs, name);
      for (const [k, v] of Object.entries(attributes)) node.setAttribute(k, v);
      return node;
    };
    this._shape = options.shape === "lin" ? "lin" : "log";
    this._ticks = [-20, -10, -7, -5, -3, -2, -1, 0, 1, 2, 3];
    if (typeof options.ticks === "string" && options.ticks.trim() !== "") {
      const parsed = options.ticks.split(",").map((t) => parseInt(t, 10));
      if (parsed.every((t) => Number.isInteger(t))) this._ticks = parsed;
    }
    const redIfAbove = options.redifabove === undefined ? 0 : Number(options.redifabove);
    const svg = make("svg", {
      id: options.id + "-svg",
      viewBox: "0 0 400 220",
      preserveAspectRatio: "xMidYMid meet",
      fill: "none",
    });
    const scale = make("g", { transform: "translate(60, 50) scale(0.7, 1)" });
    for (const dB of this._ticks) {
      const x = this._position(dB);
      const alert = dB > redIfAbove;
      scale.appendChild(make("line", {
        x1: x, y1: 10, x2: x, y2: 20, stroke: alert ? "red" : "black", "stroke-width": 4,
        class: alert ? "tick tick-alert" : "tick",
      }));
      const label = make("text", {
        x: x, y: 50, "font-family": "Arial", "font-size": 22, "text-anchor": "middle",
        fill: alert ? "red" : "black", class: alert ? "label label-alert" : "label",
      });
      label.textContent = String(dB);
      scale.appendChild(label);
    }
    this._needle = make("g", { transform: "translate(200, 220) scale(-1, -1)" });
    this._needle.appendChild(make("line", { x1: 0, y1: 0, x2: 0, y2: 200, stroke: "black", "stroke-width": 4 }));
    svg.appendChild(scale);
    svg.appendChild(this._needle);
    svg.appendChild(make("circle", { cx: 200, cy: 220, r: 30, fill: "black" }));
    this._domElement.replaceChildren(svg);
    this._level = 0;
    this._envelope = 0;
    this._alpha = Math.pow(0.001, 1 / (0.3 * 60));
    this._animating = false;
    this._animate();
  }

  // One frame per step while the needle moves; once the envelope has reached a
  // fixed point every further frame would draw the same angle, so the loop
  // stops until a new level arrives.
  _animate() {
    if (this._animating) return;
    this._animating = true;
    const step = () => {
      const previous = this._envelope;
      this._envelope = this._alpha * (this._envelope - this._level) + this._level;
      const first = this._ticks[0];
      const last = this._ticks[this._ticks.length - 1];
      this._envelope = Math.min(Math.max(this._envelope, first), last);
      const x = this._position(this._envelope) - 200;
      const degrees = (Math.atan(x / 220) * 180) / Math.PI;
      this._needle.setAttribute("transform", "translate(200, 220) scale(-1, -1) rotate(" + degrees + ")");
      if (Object.is(this._envelope, previous)) this._animating = false;
      else requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }

  _position(dB) {
    return this._shape === "lin"
      ? 250 + (3 * dB + 1) * 2
      : (Math.exp(Math.log(1.055) * 2.1 * dB) * 400) / 1.5;
  }

  // The level is also the stored value, so that the redraw when the element
  // gets a size keeps it.
  setValue(value) {
    this._value = value;
    this._level = Number(value);
    this._animate();
  }
}
