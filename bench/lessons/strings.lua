-- The same message building as strings.pas.txt (FloatToStr writes 12 decimals).
local total, y, line = 0, 0.0, ""
local format = string.format
for i = 1, 100000 do
  y = y + 0.25
  line = "step " .. i .. ": y=" .. format("%.12f", y) .. " peak=" .. (i % 977)
  total = total + #line
end
print(total .. " " .. line)
