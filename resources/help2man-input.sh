#!/bin/sh
# Runs $SORVANE_SCAN with the arguments given, for help2man. help2man takes
# the synopsis from a line beginning "Usage:"; sorvane-scan begins its help
# with "usage:", as it does the usage line of its error messages.
set -e
"$SORVANE_SCAN" "$@" | sed '1s/^usage:/Usage:/'
