// Parameters handling: the page side of the page protocol. The plug-in calls
// the Sxxx_FD functions with literal arguments; the Sxxx_FUI functions post
// messages back through IPlugSendMsg, which the host's web view injects.
// Calls that arrive before the set-up has finished wait in the two queues.

var parameters = [];
var controls = [];
var eventQueue = [];
var paramQueue = [];
var setupReady = false;

// Base64 text to UTF-8 text. A payload the browser cannot decode gives the
// empty text, so one bad call cannot stop the calls after it.
function DecodeBase64Text(base64) {
  try {
    const binary = atob(String(base64));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return new TextDecoder().decode(bytes);
  } catch (e) {
    console.log("undecodable payload", e);
    return "";
  }
}

function EncodeBase64Text(text) {
  const bytes = new TextEncoder().encode(String(text));
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

function SendToPlugin(message) {
  if (typeof IPlugSendMsg === "function") IPlugSendMsg(message);
}

// ---- calls from the plug-in -------------------------------------------------

function SPVFD(paramIdx, val) {
  console.log("SPVFD", paramIdx, val);
  if (setupReady) OnParamChange(paramIdx, val);
  else paramQueue.push([paramIdx, val]);
}

function SCVFD(ctrlTag, val) {
  const event = new CustomEvent("ControlChange", { detail: { tag: ctrlTag, value: val } });
  if (setupReady) window.dispatchEvent(event);
  else eventQueue.push(event);
}

function ApplyParamDescription(description) {
  if (description === null || typeof description !== "object") return;
  parameters.push(description);
  for (const control of GetControlByParamId(description.id)) control.setParamData(description);
}

function SCMFD(ctrlTag, msgTag, msgSize, msg) {
  if (msgTag != -1) return;
  SetupControls();
  try {
    ApplyParamDescription(JSON.parse(DecodeBase64Text(msg)));
  } catch (e) {
    console.log("SCMFD: not a parameter description", e);
  }
}

function SAMFD(msgTag, dataSize, msg) {
  const text = DecodeBase64Text(msg);
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch (e) {
    parsed = undefined; // level texts such as +1.50 or -inf are not JSON
  }
  if (parsed !== null && typeof parsed === "object" && parsed.id === "params") {
    console.log("parameter list", parsed);
    SetupControls();
    if (Array.isArray(parsed.params)) parsed.params.forEach(ApplyParamDescription);
  }
  const event = new CustomEvent("ArbitraryMessage", { detail: { tag: msgTag, value: msg } });
  if (setupReady) window.dispatchEvent(event);
  else eventQueue.push(event);
}

function SMMFD(statusByte, dataByte1, dataByte2) {}

function SSMFD(offset, size, msg) {}

// ---- messages to the plug-in ------------------------------------------------

function SPVFUI(paramIdx, value) {
  if (value === null || value === undefined) return;
  SendToPlugin({ msg: "SPVFUI", paramIdx: paramIdx, value: value });
}

function BPCFUI(paramIdx) {
  SendToPlugin({ msg: "BPCFUI", paramIdx: paramIdx });
}

function EPCFUI(paramIdx) {
  SendToPlugin({ msg: "EPCFUI", paramIdx: paramIdx });
}

function SAMFUI(msgTag, ctrlTag = -1, data = 0) {
  SendToPlugin({ msg: "SAMFUI", msgTag: msgTag, ctrlTag: ctrlTag, data: EncodeBase64Text(data) });
}

function SMMFUI(statusByte, dataByte1, dataByte2) {
  SendToPlugin({ msg: "SMMFUI", statusByte: statusByte, dataByte1: dataByte1, dataByte2: dataByte2 });
}

function SSMFUI(data = 0) {
  SendToPlugin({ msg: "SSMFUI", data: data });
}

// ---- lookups ------------------------------------------------------------------

function GetParameterInfo(paramIdx) {
  return parameters.find((p) => p.id == paramIdx) ?? null;
}

function AddControl(control) {
  controls.push(control);
}

function GetControlByParamId(id) {
  return controls.filter((c) => c.getParamIdx() == id);
}

function GetControlByMessageId(id) {
  return controls.filter((c) => c.getMessageIdx() == id);
}

function GetControlById(id) {
  const found = controls.filter((c) => c.getDomElement().id == id);
  if (found.length === 0) return undefined;
  return found.length === 1 ? found[0] : found;
}

// A value from the plug-in never travels back, and a control the user is
// dragging keeps the user's value.
function OnParamChange(paramIdx, val) {
  for (const control of GetControlByParamId(paramIdx)) {
    if (control.isCaptured()) continue;
    control.setInformHostOfParamChange(false);
    try {
      control.setValue(val);
    } finally {
      control.setInformHostOfParamChange(true);
    }
  }
}

// ---- set-up -------------------------------------------------------------------

function AttributeOrNull(element, name) {
  return element.hasAttribute(name) ? element.getAttribute(name) : null;
}

function CreateControl(element) {
  const kind = element.dataset.controltype;
  const options = {
    id: element.id,
    paramData: {
      id: AttributeOrNull(element, "data-paramid"),
      min: AttributeOrNull(element, "data-min"),
      max: AttributeOrNull(element, "data-max"),
      default: AttributeOrNull(element, "data-default"),
      step: AttributeOrNull(element, "data-step"),
      displayType: AttributeOrNull(element, "data-displaytype"),
      label: AttributeOrNull(element, "data-label"),
    },
  };
  switch (kind) {
    case "knob":
      return new iRotatingKnob({ ...options, inputValueId: element.id + "-val" });
    case "vertical-fader":
      return new iVerticalFader({ ...options, inputValueId: element.id + "-val" });
    case "switch":
      return new iSwitch(options);
    case "button":
      return new iButton(options);
    case "draggable-input":
      return new iDraggableInput(options);
    case "select":
      return new iSelect(options);
    case "radio":
      return new iRadio(options);
    default: {
      const ControlClass = window["i" + kind] ?? globalThis["i" + kind];
      if (typeof ControlClass !== "function") throw new Error("no control class for " + kind);
      return new ControlClass(options);
    }
  }
}

function CreateMessageControl(element) {
  const kind = element.dataset.controltype;
  if (kind === "segment-meter") {
    return new iSegmentMeter({
      id: element.id,
      minVal: Number(element.dataset.minval),
      maxVal: Number(element.dataset.maxval),
      zeroVal: element.dataset.zeroval === undefined ? undefined : Number(element.dataset.zeroval),
      decayTime: element.dataset.decaytime === undefined ? undefined : Number(element.dataset.decaytime),
      messageId: Number(element.dataset.messageid),
    });
  }
  if (kind === "vumeter") {
    return new iNeedleVUMeter({
      id: element.id,
      ticks: element.dataset.ticks,
      messageId: Number(element.dataset.messageid),
      shape: element.dataset.shape,
      redifabove: element.dataset.redifabove,
    });
  }
  return null;
}

function SetupControls() {
  if (controls.length !== 0) return;
  console.log("setting up the controls");
  for (const element of document.querySelectorAll("[data-messageid]")) {
    try {
      const control = CreateMessageControl(element);
      if (control) AddControl(control);
    } catch (e) {
      console.log("cannot create message control", element.id, e);
    }
  }
  for (const element of document.querySelectorAll("[data-paramid]")) {
    try {
      AddControl(CreateControl(element));
      console.log("control", element.id);
    } catch (e) {
      console.log("cannot create control", element.id, e);
    }
  }
  window.addEventListener("ControlSetup", OnSetupFinished);
  window.dispatchEvent(new Event("ControlSetup"));
}

function OnSetupFinished() {
  setTimeout(() => {
    setupReady = true;
    const events = eventQueue;
    const params = paramQueue;
    eventQueue = [];
    paramQueue = [];
    // Queued events go first, then the queued values, each in arrival order.
    for (const event of events) window.dispatchEvent(event);
    for (const [paramIdx, val] of params) {
      try {
        OnParamChange(paramIdx, val);
      } catch (e) {
        console.log("queued value failed", paramIdx, e);
      }
    }
    window.addEventListener("ControlChange", (event) => {
      for (const control of GetControlByMessageId(event.detail.tag)) control.setValue(event.detail.value);
    });
    console.log("set-up ready");
  }, 0);
}

document.addEventListener("DOMContentLoaded", SetupControls);
