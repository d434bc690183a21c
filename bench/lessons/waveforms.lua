-- The same waveforms as waveforms.pas.txt.
local peak, acc, ph = 0, 0.0, 0.0
local pi = math.pi
for i = 0, 1999999 do
  local k = (i // 4410) % 4
  local s
  if k == 0 then s = math.sin(ph)
  elseif k == 1 then if ph < pi then s = 1.0 else s = -1.0 end
  elseif k == 2 then s = ph / pi - 1
  else s = 0.0 end
  ph = ph + 2 * pi * 440 / 44100
  if ph >= 2 * pi then ph = ph - 2 * pi end
  local v = math.floor(s * 32767 + 0.5)
  if v > peak then peak = v end
  acc = acc + math.abs(s)
end
print(string.format("%d %d", peak, math.floor(acc + 0.5)))
