-- wrk script for the load run: cycles through the four operations and
-- checks every answer's status and the shape of its body. Per-thread
-- counts are summed in done() and printed as one RESULT line.
local token = os.getenv("TAVRIX_LOAD_TOKEN") or "kite47_demo_passcode_x"
local actions = '{"actions":[{"agentID":2,"dx":1,"dy":-1,"type":"move"},' ..
                '{"agentID":3,"dx":0,"dy":0,"type":"stay"}]}'
local requests = {}
local next_request = 0
local threads = {}

good = 0
bad = 0
first_bad = ""

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  local auth = { ["Authorization"] = token }
  requests[1] = wrk.format("GET", "/ping", auth)
  requests[2] = wrk.format("GET", "/matches", auth)
  requests[3] = wrk.format("GET", "/matches/1", auth)
  requests[4] = wrk.format("POST", "/matches/1/action",
                           { ["Authorization"] = token, ["Content-Type"] = "application/json" },
                           actions)
end

function request()
  next_request = next_request % 4 + 1
  return requests[next_request]
end

local function expected(status, body)
  if status == 200 then
    return body == '{"status":"OK"}\n' or body:sub(1, 8) == '[{"id":1' or
           body:sub(1, 23) == '{"actions":[],"height":'
  end
  if status == 201 then
    return body:sub(1, 13) == '{"actions":[{' and body:find('"turn":1', 1, true) ~= nil
  end
  return false
end

function response(status, headers, body)
  if expected(status, body) then
    good = good + 1
  else
    bad = bad + 1
    if first_bad == "" then first_bad = status .. " " .. body:sub(1, 120) end
  end
end

function done(summary, latency, requests)
  local g, b, example = 0, 0, ""
  for _, t in ipairs(threads) do
    g = g + t:get("good")
    b = b + t:get("bad")
    local fb = t:get("first_bad")
    if example == "" and fb ~= nil then example = fb end
  end
  local e = summary.errors
  io.write(string.format(
      "RESULT requests=%d good=%d bad=%d connect=%d read=%d write=%d status=%d timeout=%d\n",
      summary.requests, g, b, e.connect, e.read, e.write, e.status, e.timeout))
  if example ~= "" then io.write("FIRST_BAD " .. example:gsub("\n", "\\n") .. "\n") end
end
