// Meters: the two gain-reduction meters, the loudness cards' refresh and the
// rules that enable and disable controls by the stage and release settings.

const kEnableDelayMs = 200;

function SetEnabled(id, enabled) {
  document.getElementById(id).disabled = !enabled;
}

function IsSyncNone() {
  return Number(document.getElementById("limiter-sync-tempo").value) == 0;
}

function OnClipperEnabled(value) {
  const enabled = value != 0;
  for (const id of ["clip-gain-val", "clipper-type", "clipper-os"]) SetEnabled(id, enabled);
}

// Sync and automatic release wait a little, so that the values arriving
// together at start-up have all been applied before the rules read them.
function OnSyncChanged(value) {
  setTimeout(() => SetEnabled("limit-release-val", value == 0), kEnableDelayMs);
}

function OnAutoReleaseChanged(value) {
  setTimeout(() => {
    if (value == 0) {
      SetEnabled("limiter-sync-tempo", true);
      SetEnabled("limit-release-val", IsSyncNone());
    } else {
      SetEnabled("limit-release-val", false);
      SetEnabled("limiter-sync-tempo", false);
    }
  }, kEnableDelayMs);
}

function OnLimiterEnabled(value) {
  if (value == 0) {
    for (const id of ["limit-gain-val", "limit-ceiling-val", "limit-release-val", "limiter-type",
                      "limiter-sync-tempo", "limiter-autorelease", "limiter-os"])
      SetEnabled(id, false);
    return;
  }
  for (const id of ["limit-gain-val", "limit-ceiling-val", "limiter-type", "limiter-autorelease"]) SetEnabled(id, true);
  if (!document.getElementById("limiter-autorelease").checked) {
    SetEnabled("limiter-sync-tempo", true);
    if (IsSyncNone()) SetEnabled("limit-release-val", true);
  }
  SetEnabled("limiter-os", true);
}

// A card's text is written only when it changed: writing the same text still
// costs a layout and a repaint.
function RefreshLoudnessCards() {
  const cards = [["out-int-lufs", document.outIntLufs], ["out-range-lufs", document.outRangeLufs],
                 ["out-tp-db", document.outTpDb]];
  for (const [id, value] of cards) {
    const card = document.getElementById(id);
    const text = String(value);
    if (card.textContent !== text) card.textContent = text;
  }
}

window.addEventListener("ControlSetup", () => {
  AddControl(new iSegmentMeter({ id: "clip-gr", minVal: 1, maxVal: 10, nrSegments: 10, messageId: kClipperReductionTag }));
  AddControl(new iSegmentMeter({ id: "limit-gr", minVal: 1, maxVal: 10, nrSegments: 10, messageId: kLimiterReductionTag }));
  setInterval(RefreshLoudnessCards, 1000);

  const rules = [[3, OnClipperEnabled], [8, OnSyncChanged], [9, OnAutoReleaseChanged], [11, OnLimiterEnabled]];
  for (const [paramIdx, rule] of rules) {
    const control = GetControlByParamId(paramIdx)[0];
    if (control) control.setChangeCallback(rule);
  }
});
