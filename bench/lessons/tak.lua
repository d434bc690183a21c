-- The same recursion as tak.pas.txt.
local function tak(x, y, z)
  if y < x then return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y)) end
  return z
end
print(string.format("%d", math.floor(tak(22, 16, 8) * 1000 + 0.5)))
