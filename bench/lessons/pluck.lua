-- The same plucked string as pluck.pas.txt.
local buf = {}
local len = 100
local seed = 1
for i = 0, len - 1 do
  seed = (seed * 75 + 74) % 65537
  buf[i] = seed / 32768.0 - 1.0
end
local n, i, acc, peak = 2000000, 0, 0.0, 0.0
while i < n do
  local j = i % len
  local y = 0.498 * (buf[j] + buf[(i + 1) % len])
  buf[j] = y
  if math.abs(y) > peak then peak = math.abs(y) end
  acc = acc + math.abs(y)
  i = i + 1
end
print(string.format("%d %d", math.floor(acc * 1000 + 0.5), math.floor(peak * 1000 + 0.5)))
