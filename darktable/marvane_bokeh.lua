--[[
Marvane Bokeh for darktable 4: each exported image is blurred again with a preset of Marvane's
(marvane-cli --fft-size full: at its own size, metadata kept) and written beside the export as
NAME_marvane.EXT. Turn it on with `require "marvane_bokeh"` in darktable's luarc; the preset,
the program and the switch are under preferences > lua options.
]]

local dt = require "darktable"

local SCRIPT = "marvane_bokeh"
-- What marvane-cli writes, by the export's extension.
local WRITTEN = {jpg = true, jpeg = true, png = true, tif = true, tiff = true, ppm = true}

local function quoted(text)
  return "'" .. text:gsub("'", "'\\''") .. "'"
end

local function say(message)
  dt.print("Marvane: " .. message)
  io.stderr:write("marvane_bokeh: " .. message .. "\n")
end

-- A preference's text, or `fallback` while it has none. Read as text: without a window,
-- darktable-cli has no registered preferences, only what its --conf options set.
local function preference(name, fallback)
  local text = dt.preferences.read(SCRIPT, name, "string")
  if text == nil or text == "" then return fallback end
  return text
end

-- The presets of the program itself, as it lists them.
local function preset_names(cli)
  local names = {}
  local listing = io.popen(quoted(cli) .. " --presets 2>/dev/null")
  if listing then
    for name in listing:lines() do names[#names + 1] = name end
    listing:close()
  end
  if #names == 0 then names[1] = "Round" end
  return names
end

-- Registering preferences waits for the window, which darktable-cli never opens.
if dt.configuration.has_gui then
  dt.preferences.register(SCRIPT, "enabled", "bool", "Marvane: blur every export",
    "write NAME_marvane.EXT beside each exported image", true)
  dt.preferences.register(SCRIPT, "cli", "string", "Marvane: marvane-cli program",
    "the marvane-cli that blurs the exports", "marvane-cli")
  local names = preset_names(preference("cli", "marvane-cli"))
  dt.preferences.register(SCRIPT, "preset", "enum", "Marvane: preset",
    "the look each export is blurred with", names[1], table.unpack(names))
end

local function blur_export(_, image, filename)
  if preference("enabled", "TRUE"):upper() == "FALSE" then return end
  local stem, extension = filename:match("^(.*)%.([^./]+)$")
  if not stem or not WRITTEN[extension:lower()] then
    say("marvane-cli writes JPEG, PNG, TIFF or PPM; " .. filename .. " is left alone")
    return
  end
  local output = stem .. "_marvane." .. extension
  local command = table.concat({
    quoted(preference("cli", "marvane-cli")), quoted(filename), "-o", quoted(output),
    "--fft-size", "full", "--preset", quoted(preference("preset", "Round"))}, " ")
  local ok = os.execute(command)
  if ok then
    say("blurred " .. image.filename .. " into " .. output)
  else
    say("marvane-cli could not blur " .. filename)
  end
end

dt.register_event(SCRIPT, "intermediate-export-image", blur_export)
