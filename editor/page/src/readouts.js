// Read-outs: what the plug-in's messages tell the page (levels, loudness,
// plug-in information), the user-interface mode, the resize handle, the
// loudness Reset button and the About dialog.

// Accumulated between two graph steps; the loudness values persist.
document.maxClipGainReduction = 0;
document.maxLimitGainReduction = 0;
document.maxLimitLevel = -10;
document.maxClipLevel = -10;
document.outIntLufs = -120;
document.outRangeLufs = 120;
document.outTpDb = -120;

const kPlugInfoTag = -2;
const kClipperReductionTag = 98;
const kLimiterReductionTag = 99;
const kLimiterOutputPeakTag = 100;
const kClipperInputPeakTag = 101;
const kIntegratedLoudnessTag = 102;
const kLoudnessRangeTag = 103;
const kTruePeakTag = 104;

const kResizeMessage = -99;
const kResetLoudnessMessage = 99;
const kPreferencesMessage = 999;

window.addEventListener("ControlChange", (event) => {
  const tag = event.detail.tag;
  const value = event.detail.value;
  if (tag == kClipperReductionTag) document.maxClipGainReduction = Math.min(document.maxClipGainReduction, value);
  else if (tag == kLimiterReductionTag) document.maxLimitGainReduction = Math.min(document.maxLimitGainReduction, value);
  const meter = GetControlByMessageId(tag)[0];
  if (meter) meter.setValue(Math.abs(value));
});

window.addEventListener("ArbitraryMessage", (event) => {
  OnArbitraryMessage(event.detail.tag, event.detail.value);
});

// Loudness texts: a number, or one of the texts the plug-in prints for
// values that are none.
function LoudnessNumber(text) {
  const trimmed = text.replace(/\0/g, "").trim();
  if (trimmed === "-inf" || trimmed === "inf" || trimmed === "nan" || trimmed === "") return undefined;
  const n = Number(trimmed);
  return Number.isNaN(n) ? undefined : n;
}

function EscapeHtml(text) {
  return String(text)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");
}

function FillAboutDialog(info) {
  const dialog = document.getElementById("aboutModal");
  let markup = dialog.innerHTML;
  // Each placeholder is replaced once; the values go in as text.
  for (const key of ["version", "buildDate", "copyright"]) {
    const value = EscapeHtml(info[key] ?? "");
    markup = markup.replace("{plugInfo." + key + "}", () => value);
    dialog.innerHTML = markup;
    markup = dialog.innerHTML;
  }
}

function OnArbitraryMessage(msgTag, msgVal) {
  const text = DecodeBase64Text(msgVal);
  switch (Number(msgTag)) {
    case kPlugInfoTag: {
      const info = JSON.parse(text);
      if (info === null || typeof info !== "object") return;
      document.plugInfo = info;
      console.log("plug-in information", info);
      FillAboutDialog(info);
      handleUIModeChange(info.dark);
      break;
    }
    case kLimiterOutputPeakTag:
      document.maxLimitLevel = Math.max(document.maxLimitLevel, Number(text.replace(/\0/g, "")));
      break;
    case kClipperInputPeakTag:
      document.maxClipLevel = Math.max(document.maxClipLevel, Number(text.replace(/\0/g, "")));
      break;
    case kIntegratedLoudnessTag:
      document.outIntLufs = LoudnessNumber(text) ?? "-INF";
      break;
    case kLoudnessRangeTag:
      document.outRangeLufs = LoudnessNumber(text) ?? 120;
      break;
    case kTruePeakTag:
      document.outTpDb = LoudnessNumber(text) ?? -120;
      break;
    default:
      break;
  }
}

function handleUIModeChange(mode) {
  const root = document.documentElement;
  if (mode == 1) root.setAttribute("data-bs-theme", "light");
  else if (mode == 2) root.setAttribute("data-bs-theme", "dark");
  else if (mode == 0)
    root.setAttribute("data-bs-theme", window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light");
}

function CreateResizeHandle() {
  const viewport = window.visualViewport;
  const width = viewport ? viewport.width : window.innerWidth;
  const height = viewport ? viewport.height : window.innerHeight;
  document.uiratio = width / height;
  document.uiminwidth = width / 2;
  document.uimaxwidth = width * 2;

  const handle = document.createElement("div");
  handle.id = "resize-handle";
  Object.assign(handle.style, {
    position: "absolute",
    right: "0",
    bottom: "0",
    width: "48px",
    height: "48px",
    borderBottom: "8px solid rgb(255,205,67)",
    borderRight: "8px solid rgb(255,205,67)",
  });
  handle.addEventListener("mouseover", () => (handle.style.cursor = "nwse-resize"));
  handle.addEventListener("mouseleave", () => (handle.style.cursor = "initial"));

  const onMove = (e) => {
    const x = Math.min(Math.max(e.clientX, document.uiminwidth), document.uimaxwidth);
    const y = x / document.uiratio;
    SAMFUI(kResizeMessage, -1, JSON.stringify({ x: x, y: y }));
  };
  handle.addEventListener("mousedown", () => document.addEventListener("mousemove", onMove));
  document.addEventListener("mouseup", () => document.removeEventListener("mousemove", onMove));
  document.body.appendChild(handle);
}

function SetUpAboutDialog() {
  const dialog = document.getElementById("aboutModal");
  // Until the plug-in information has arrived the select keeps its value and
  // sends nothing. The handler is a property, so one change sends one message
  // however often the dialog is shown.
  dialog.addEventListener("shown.bs.modal", () => {
    if (!document.plugInfo) return;
    const select = document.getElementById("dark");
    select.value = String(document.plugInfo.dark);
    select.onchange = () => {
      handleUIModeChange(select.value);
      SAMFUI(kPreferencesMessage, -1, JSON.stringify({ dark: select.value }));
    };
  });
}

window.addEventListener("ControlSetup", () => {
  CreateResizeHandle();
  document.getElementById("lufs-reset").addEventListener("click", (e) => {
    e.preventDefault();
    SAMFUI(kResetLoudnessMessage, -1, 1);
  });
  window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => {
    if (document.plugInfo) handleUIModeChange(document.plugInfo.dark);
  });
  SetUpAboutDialog();
});
