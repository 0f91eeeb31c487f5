-- Counts answers by status and flags every one that is not the expected
-- status (and, for a redirect, not the expected Location).
--   wrk ... -s status.lua URL -- STATUS [LOCATION [FORM_BODY]]
-- With a FORM_BODY the requests are POSTs of that url-encoded form.

-- counts and unexpected are globals: done() reads them from each thread.
local expected, location = 200, nil
counts = {}
unexpected = 0
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  expected = tonumber(args[1] or "200")
  if args[2] and args[2] ~= "" then location = args[2] end
  if args[3] then
    wrk.method = "POST"
    wrk.body = args[3]
    wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
  end
end

function response(status, headers, body)
  counts[status] = (counts[status] or 0) + 1
  if status ~= expected or (location and headers["Location"] ~= location) then
    unexpected = unexpected + 1
  end
end

function done(summary, latency, requests)
  local total = 0
  local seen = {}
  for _, t in ipairs(threads) do
    total = total + t:get("unexpected")
    for s, n in pairs(t:get("counts")) do seen[s] = (seen[s] or 0) + n end
  end
  local parts = {}
  for s, n in pairs(seen) do table.insert(parts, s .. "=" .. n) end
  table.sort(parts)
  io.write("statuses: " .. table.concat(parts, " ") .. "\n")
  io.write("unexpected answers: " .. total .. "\n")
end
