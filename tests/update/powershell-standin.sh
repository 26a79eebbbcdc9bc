#!/bin/sh
# Stands in for Windows PowerShell in the download tests. It reads the -Uri, -TimeoutSec and
# -OutFile values of the script it is given and answers as the environment asks:
#   STANDIN_BODY  uri (default): writes "uri=<value of -Uri>"; empty: an empty file; none: no file;
#                 anything else: that text
#   STANDIN_EXIT  exit code (default 200, the status PowerShell reports)
#   STANDIN_LOG   file to which the values read, and the whole script, are appended
#   STANDIN_SLEEP seconds to wait before answering
script=""
while [ $# -gt 0 ]; do
    if [ "$1" = "-Command" ]; then
        shift
        script="$1"
    fi
    shift
done
quoted() {
    printf '%s' "$script" | sed -n "s/.*$1 '\(\([^']\|''\)*\)'.*/\1/p" | sed "s/''/'/g"
}
uri=$(quoted -Uri)
out=$(quoted -OutFile)
seconds=$(printf '%s' "$script" | sed -n 's/.*-TimeoutSec \([0-9]*\).*/\1/p')
if [ -n "$STANDIN_LOG" ]; then
    printf 'uri=%s\nout=%s\nseconds=%s\nscript=%s\n' "$uri" "$out" "$seconds" "$script" >> "$STANDIN_LOG"
fi
if [ -n "$STANDIN_SLEEP" ]; then
    sleep "$STANDIN_SLEEP"
fi
case "${STANDIN_BODY:-uri}" in
    none) ;;
    empty) : > "$out" ;;
    uri) printf 'uri=%s' "$uri" > "$out" ;;
    *) printf '%s' "$STANDIN_BODY" > "$out" ;;
esac
exit "${STANDIN_EXIT:-200}"
