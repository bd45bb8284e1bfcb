-- Drives the plug-in inside Ardour's engine (ardour7-lua), in two phases:
--
--   ardour7-lua -X ardour-lua-check.lua create <session-dir>
--   ardour7-lua -X ardour-lua-check.lua reload <session-dir>
--
-- "create" makes a session with a stereo track, inserts the plug-in, checks
-- its parameters, sets "Limiter ceiling" to -1 dB with the limiter driven
-- hard, rolls, checks the output stays under the ceiling, and saves.
-- "reload" opens that session in a fresh process and checks that the host
-- restored the values and that the restored processor still limits to them.
-- Ardour 7.3's ardour-lua cannot reopen a session in the same process (the
-- engine restart touches the closed session's graph), hence two processes.
--
-- The input is the Dummy backend's "Sine Wave" device, a sine at -18 dBFS;
-- 24 dB of "Limiter Gain" puts it 6 dB over full scale, so the ceiling must
-- do the work. Any failure raises a Lua error, which makes ardour-lua exit 1.

local PLUGIN = "TavrelBorvikRv3"
local TRACK = "Limited"
local SNAPSHOT = "check"
local CEILING_DB = -1.0
local DRIVE_DB = 24.0
-- The meter reads the post-fader signal of a unity-gain stereo track.
local PEAK_TOLERANCE_DB = 0.05
-- Quieter than this, the limiter is pulling far more than the overshoot.
local PEAK_FLOOR_DB = -4.0

local EXPECTED_PARAMS = {
  "Clipper Gain", "Clipper Type", "Clipper oversampling", "Clipper enabled",
  "Limiter Gain", "Limiter Type", "Limiter Release", "Limiter ceiling",
  "Sync release to Tempo", "Auto release", "Limiter oversampling",
  "Limiter enabled", "Gain compensation", "Delta", "Limiter lookahead",
}

local function fail(fmt, ...)
  error("ardour-lua-check: FAIL: " .. string.format(fmt, ...), 0)
end

local function say(fmt, ...)
  print("ardour-lua-check: " .. string.format(fmt, ...))
end

local phase, dir = arg[1], arg[2]
if (phase ~= "create" and phase ~= "reload") or not dir then
  fail("usage: ardour7-lua -X ardour-lua-check.lua create|reload <session-dir>")
end

-- Maps each input control's label to its index among the input controls,
-- the index that LuaAPI.{set,get}_processor_param take.
local function input_params(proc)
  local plug = proc:to_insert():plugin(0)
  local by_name, names, nth = {}, {}, 0
  for i = 0, plug:parameter_count() - 1 do
    if plug:parameter_is_input(i) and plug:parameter_is_control(i) then
      local _, pd = plug:get_parameter_descriptor(i, ARDOUR.ParameterDescriptor())
      local label = pd[2].label
      by_name[label] = nth
      names[#names + 1] = label
      nth = nth + 1
    end
  end
  return by_name, names
end

local function get_param(proc, params, name)
  local index = params[name]
  if index == nil then fail("no parameter %q", name) end
  local value, _ = ARDOUR.LuaAPI.get_processor_param(proc, index, true)
  return value
end

local function set_param(proc, params, name, value)
  local index = params[name]
  if index == nil then fail("no parameter %q", name) end
  if not ARDOUR.LuaAPI.set_processor_param(proc, index, value) then
    fail("Ardour refused %s = %g", name, value)
  end
end

local function expect_param(proc, params, name, want)
  local got = get_param(proc, params, name)
  if math.abs(got - want) > 1e-3 then
    fail("%s reads %g, expected %g", name, got, want)
  end
end

local function check_plugin(proc)
  if proc:isnil() then fail("track %q holds no plug-in", TRACK) end
  local insert = proc:to_insert()
  if insert:isnil() or insert:type() ~= ARDOUR.PluginType.VST3 then
    fail("first processor of %q is not a VST3 plug-in insert (%s)", TRACK, proc:name())
  end
  if insert:plugin(0):name() ~= PLUGIN then
    fail("first plug-in of %q is %q, not %q", TRACK, insert:plugin(0):name(), PLUGIN)
  end
  if not proc:active() then fail("%s is inserted but not active", PLUGIN) end
end

-- Rolls the transport, samples the track's peak meter and checks the
-- plug-in's output is alive and held under the ceiling.
local function roll_and_check_ceiling(track, seconds)
  local meter = track:peak_meter()
  local start = Session:transport_sample()
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  sleep(0.3) -- let the limiter's release settle from the first block
  meter:reset_max()
  local steps = math.floor(seconds / 0.1)
  for _ = 1, steps do sleep(0.1) end
  if not Session:transport_rolling() then fail("transport is not rolling") end
  local rolled = Session:transport_sample() - start
  if rolled < Session:nominal_sample_rate() * seconds / 2 then
    fail("the engine moved only %d samples in %g s", rolled, seconds + 0.3)
  end
  for ch = 0, 1 do
    local peak = meter:meter_level(ch, ARDOUR.MeterType.MeterMaxPeak)
    say("channel %d peak %.2f dBFS (ceiling %.2f)", ch, peak, CEILING_DB)
    if peak > CEILING_DB + PEAK_TOLERANCE_DB then
      fail("channel %d peaks at %.3f dBFS, over the %.1f dB ceiling", ch, peak, CEILING_DB)
    end
    if peak < PEAK_FLOOR_DB then
      fail("channel %d peaks at only %.3f dBFS: the plug-in is not passing the driven signal", ch, peak)
    end
  end
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  sleep(0.3)
end

-- The tracks play from disk while rolling; listen to the generator instead.
local function monitor_input(track)
  track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput,
    PBD.GroupControlDisposition.NoGroup)
end

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
if backend:isnil() then fail("Ardour's Dummy backend is not available") end
if backend:set_device_name("Sine Wave") ~= 0 then
  fail("the Dummy backend has no \"Sine Wave\" device")
end

if phase == "create" then
  if not create_session(dir, SNAPSHOT, 48000) then fail("could not create a session in %s", dir) end

  local tracks = Session:new_audio_track(2, 2, nil, 1, TRACK, -1, ARDOUR.TrackMode.Normal, true)
  if tracks:empty() then fail("could not create a stereo audio track") end
  local track = tracks:front()
  monitor_input(track)

  local proc = ARDOUR.LuaAPI.new_plugin(Session, PLUGIN, ARDOUR.PluginType.VST3, "")
  if proc:isnil() then
    fail("Ardour does not know the VST3 plug-in %q (scan cache missing or stale?)", PLUGIN)
  end
  if track:add_processor_by_index(proc, 0, nil, true) ~= 0 then
    fail("could not insert %s on the track", PLUGIN)
  end
  check_plugin(track:nth_plugin(0))

  local params, names = input_params(proc)
  say("%d parameters: %s", #names, table.concat(names, ", "))
  for _, name in ipairs(EXPECTED_PARAMS) do
    if params[name] == nil then fail("parameter %q is missing", name) end
  end
  local extra = {}
  for _, name in ipairs(names) do
    local known = false
    for _, e in ipairs(EXPECTED_PARAMS) do known = known or e == name end
    if not known then extra[#extra + 1] = name end
  end
  if #extra ~= 1 or not extra[1]:lower():find("bypass") then
    fail("expected the parameters plus one bypass, found extra: [%s]", table.concat(extra, ", "))
  end

  expect_param(proc, params, "Limiter ceiling", -0.2)
  set_param(proc, params, "Limiter ceiling", CEILING_DB)
  set_param(proc, params, "Limiter Gain", DRIVE_DB)
  expect_param(proc, params, "Limiter ceiling", CEILING_DB)
  expect_param(proc, params, "Limiter Gain", DRIVE_DB)

  roll_and_check_ceiling(track, 1.5)

  if Session:save_state("", false, false, false, false, false) ~= 0 then
    fail("could not save the session")
  end
  say("create: OK")
else
  if not load_session(dir, SNAPSHOT) then fail("could not load the session in %s", dir) end
  local track = Session:route_by_name(TRACK)
  if track:isnil() then fail("the reloaded session has no track %q", TRACK) end
  local proc = track:nth_plugin(0)
  check_plugin(proc)
  local params = input_params(proc)
  expect_param(proc, params, "Limiter ceiling", CEILING_DB)
  expect_param(proc, params, "Limiter Gain", DRIVE_DB)
  -- The host's controls may come from its own session file; the audio shows
  -- the processor itself got the restored values.
  monitor_input(track:to_track())
  roll_and_check_ceiling(track, 1.0)
  say("reload: OK")
end
