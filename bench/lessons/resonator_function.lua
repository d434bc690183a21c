-- The same loop as resonator_function.pas.txt.
local function resonate(n, f)
  local b1 = 2 * 0.9995 * math.cos(2 * math.pi * f / 44100)
  local b2 = -0.9995 * 0.9995
  local y1, y2, acc = 0.0, -10000.0, 0.0
  for i = 1, n do
    local y0 = b1 * y1 + b2 * y2
    y2 = y1; y1 = y0
    acc = acc + math.abs(y0)
  end
  return acc
end
print(math.floor(resonate(5000000, 880) + 0.5))
