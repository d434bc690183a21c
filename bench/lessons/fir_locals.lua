-- The same loop as fir_locals.pas.txt.
local x, h, y = {}, {}, {}
local function filter(n, taps)
  local sum = 0.0
  for i = taps - 1, n - 1 do
    local acc = 0.0
    for k = 0, taps - 1 do acc = acc + h[k] * x[i - k] end
    y[i] = acc
    sum = sum + math.abs(acc)
  end
  print(math.floor(sum + 0.5))
end
local n, taps = 200000, 64
for i = 0, n - 1 do x[i] = math.sin(i * 0.01) + 0.5 * math.sin(i * 0.37) end
for k = 0, taps - 1 do h[k] = (0.54 - 0.46 * math.cos(2 * math.pi * k / (taps - 1))) / taps end
filter(n, taps)
