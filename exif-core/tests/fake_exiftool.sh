#!/bin/sh
# Speaks just enough of the stay-open protocol to misbehave on demand. The first argument picks
# the misbehaviour; the stay-open arguments follow and are ignored.
#   blank-version  answers "-ver" with white space only
#   exit-mid       answers the handshake, then dies half-way through the next request (exit 3)
#   ignore-stop    answers every request and ignores the stop text and SIGTERM
#   noisy-stderr   answers each request after 200 KB of stderr lines that are not UTF-8
mode=$1
if [ "$mode" = ignore-stop ]; then trap '' TERM; fi
marker=
last=
while IFS= read -r line; do
    case "$last" in
        -echo4) marker=$line ;;
        -stay_open)
            if [ "$line" = False ] && [ "$mode" != ignore-stop ]; then exit 0; fi ;;
    esac
    last=$line
    case "$line" in
        -execute*)
            n=${line#-execute}
            case "$mode" in
                blank-version) printf '   \n' ;;
                exit-mid)
                    if [ "$n" != 1 ]; then printf 'partial'; exit 3; fi
                    printf '12.57\n' ;;
                noisy-stderr)
                    i=0
                    while [ $i -lt 2000 ]; do
                        printf 'bad \377\376 bytes line %s padding padding padding padding padding\n' $i >&2
                        i=$((i + 1))
                    done
                    printf '12.57\n' ;;
                *) printf '12.57\n' ;;
            esac
            printf '%s\n' "$marker" >&2
            printf '{ready%s}\n' "$n" ;;
    esac
done
# A real stay-open ExifTool keeps polling after end of input; so does this one.
while :; do sleep 1; done
