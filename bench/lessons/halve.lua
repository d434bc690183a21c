-- The same recursion as halve.pas.txt.
local function split(a, b, d)
  if d == 0 then return b - a end
  local m = (a + b) / 2
  return split(a, m, d - 1) + split(m, b, d - 1)
end
print(string.format("%d", math.floor(split(0, 1, 22) * 1000 + 0.5)))
