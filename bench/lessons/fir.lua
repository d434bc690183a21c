-- The same loop as fir.pas.txt (arrays are 0-based there; Lua tables from 0 here too).
local n, taps = 200000, 64
local sin, cos, abs, pi = math.sin, math.cos, math.abs, math.pi
local x, h, y = {}, {}, {}
for i = 0, n - 1 do x[i] = sin(i * 0.01) + 0.5 * sin(i * 0.37); y[i] = 0.0 end
for k = 0, taps - 1 do h[k] = (0.54 - 0.46 * cos(2 * pi * k / (taps - 1))) / taps end
local sum = 0.0
for i = taps - 1, n - 1 do
  local acc = 0.0
  for k = 0, taps - 1 do
    acc = acc + h[k] * x[i - k]
  end
  y[i] = acc
  sum = sum + abs(acc)
end
local function round(v) -- ties to even, like the Pascal Round
  local f = math.floor(v); local d = v - f
  if d > 0.5 or (d == 0.5 and f % 2 == 1) then return f + 1 end
  return f
end
print(string.format("%d", round(sum)))
