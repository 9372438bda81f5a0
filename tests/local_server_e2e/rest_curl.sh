#!/usr/bin/env bash
# REST through curl, as a script would call it: every endpoint, and the refusals. Prints
# "name status" lines; the bodies go to $OUT/name.json.
set -u
base="http://127.0.0.1:$PORT/api/v1"
auth=(-H "Authorization: Bearer $TOKEN")
call() {
    local name=$1
    shift
    printf '%s %s\n' "$name" "$(curl -s -o "$OUT/$name.json" -w '%{http_code}' "$@")"
}
call add "${auth[@]}" -H 'Content-Type: application/json' \
    -d "{\"url\":\"$FILE_URL\",\"fileName\":\"from-curl.bin\"}" "$base/tasks"
id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["task"]["id"])' "$OUT/add.json")
call list "${auth[@]}" "$base/tasks"
call one "${auth[@]}" "$base/tasks/$id"
call pause "${auth[@]}" -X POST "$base/tasks/$id/pause"
call resume "${auth[@]}" -X POST "$base/tasks/$id/resume"
call queues "${auth[@]}" "$base/queues"
call stats "${auth[@]}" "$base/stats"
call openapi "${auth[@]}" "$base/openapi.json"
call no_token "$base/tasks"
call foreign_host "${auth[@]}" -H "Host: rebound.example:$PORT" "$base/tasks"
call cross_origin -H 'Origin: https://evil.example' -H 'Content-Type: text/plain' \
    -d "{\"url\":\"$FILE_URL\"}" "$base/tasks"
call cross_origin_rpc -H 'Origin: https://evil.example' -H 'Content-Type: text/plain' \
    -d '{"jsonrpc":"2.0","id":1,"method":"aria2.addUri","params":[["http://127.0.0.1/x"]]}' \
    "http://127.0.0.1:$PORT/jsonrpc"
call remove "${auth[@]}" -X DELETE "$base/tasks/$id?deleteFile=true"
echo "id $id"
