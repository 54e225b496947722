-- wrk script of bench/run.
--   wrk ... -s bench/wrk.lua URL -- [METHOD [BODY]]
-- sets the request method and body (headers come from wrk's -H options) and,
-- when the run is done, prints one line that bench/run parses:
--   BENCH requests=N duration_us=N p50_us=N p99_us=N ... errors_status=N

init = function(args)
  if args[1] ~= nil and args[1] ~= "" then
    wrk.method = args[1]
  end
  if args[2] ~= nil and args[2] ~= "" then
    wrk.body = args[2]
  end
end

done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "BENCH requests=%d duration_us=%d p50_us=%d p99_us=%d max_us=%d " ..
    "errors_connect=%d errors_read=%d errors_write=%d errors_timeout=%d errors_status=%d\n",
    summary.requests, summary.duration, latency:percentile(50), latency:percentile(99),
    latency.max, e.connect, e.read, e.write, e.timeout, e.status))
end
