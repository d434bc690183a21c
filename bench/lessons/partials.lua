-- The same loop as partials.pas.txt: 16 partials as records (tables with named fields).
local n = 200000
local sin, abs, floor, pi = math.sin, math.abs, math.floor, math.pi
local function round(v) -- ties to even, like the Pascal Round
  local f = floor(v); local d = v - f
  if d > 0.5 or (d == 0.5 and f % 2 == 1) then return f + 1 end
  return f
end
local p = {}
for k = 0, 15 do
  p[k] = { freq = 2 * pi * 220 * (k + 1) / 44100, amp = 8000.0 / (k + 1), phase = 0.0 }
end
local acc, peak = 0.0, 0
for s = 1, n do
  local sum = 0.0
  for k = 0, 15 do
    local q = p[k]
    sum = sum + q.amp * sin(q.phase)
    q.phase = q.phase + q.freq
  end
  local v = round(sum)
  if v > peak then peak = v end
  acc = acc + abs(sum)
end
print(string.format("%d %d", peak, round(acc / n)))
