#!/usr/bin/env bash
# scripts/check-layers on the source tree and on a small tree: each case writes one file with one
# include into an empty tree, and the script must pass, or fail naming that file and that include.
# An include is written as given when it has its quotes or angle brackets, else quoted; the header it
# names is written too when it falls in one of the tree's folders, as a real one would be there.
#
#   check_layers_test.sh <check-layers> <source tree>
set -uo pipefail
script=$1
source_tree=$2
work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
failures=0

if ! out=$("$script" "$source_tree" 2>&1); then
    echo "FAIL: the source tree breaks its floors or rooms:"
    echo "$out"
    failures=$((failures + 1))
fi

# expected, including file, included header, why
cases='
pass services/sound/Player.cpp        shared/settings/VideoModel.h     a program compiles the shared section models
pass services/updater/Main.cpp        services/shell/SmallProcess.h    a small program uses the skeleton of its family
pass services/images/Main.cpp         startup/StartupOperations.h      a program uses the shared start-up steps
pass api/Quenta.cpp                   startup/RemoteSyslogSettings.h   the API uses the shared start-up steps
pass intercom/settings/GeneralSettingsService.cpp intercom/periph/UartModule.h  the settings service is the intercom own
pass tools/board_simulator/Board.cpp  shared/boardlink/ZorProtocol.h   the board protocol is part of both
pass sysconfig/Main.cpp               sysconfig/Other.h                the own folder
fail services/updater/Main.cpp        sysconfig/StartupOperations.h    one program includes the configuration program
fail api/handlers/Calls.cpp           intercom/calls/CallState.h       the API includes the intercom own code
fail services/shell/SmallProcess.cpp  sysconfig/SyslogSettings.h       the shared skeleton includes one program
fail shared/settings/VideoModel.cpp   intercom/periph/UartModule.h     a shared model includes the intercom own code
fail services/images/Snapshot.cpp     intercom/registration/CertificateLoader.h  a program includes the intercom own code
fail tools/board_simulator/Board.cpp  intercom/periph/UartModule.h     a tool includes intercom code beyond the protocol
fail shared/cloudrpc/JsonRpc20.cpp    api/server/ApiErrors.h           a shared floor includes a program folder
fail startup/Start.cpp                intercom/settings/GeneralSettingsService.h  shared steps include the intercom own code
fail startup/Start.cpp                sysconfig/SyslogSettings.h       shared steps include one program (and a floor up)
fail common/text/Helper.cpp           storage/SettingsStorage.h        an include up a floor
fail intercom/calls/Call.cpp          intercom/board/Board.h           an include up a floor in one program
fail intercom/lobby/Door.cpp          json/JsonObject.h                a folder on no floor
fail services/updater/Main.cpp        <sysconfig/VpnClient.h>          angle brackets up a floor
fail services/updater/Main.cpp        "../../api/server/ApiErrors.h"   a relative path up a floor
fail shared/settings/VideoModel.cpp   "../../intercom/settings/GeneralSettings.h" a shared model includes the intercom own code by a relative path
fail intercom/calls/Call.cpp          "./../board/Board.h"             a relative path up a floor in one program
pass api/handlers/Calls.cpp           "../server/ApiErrors.h"          a relative path down a floor
pass api/handlers/Calls.cpp           <api/server/ApiErrors.h>         angle brackets down a floor
pass services/updater/Main.cpp        <vector>                         a system header
pass services/updater/Main.cpp        <rapidjson/document.h>           a system header in a folder
pass services/updater/Main.cpp        "../../../../sysconfig/Vpn.h"    a path that leaves the tree
'
number=0
while read -r expected file include why; do
    [ -n "$expected" ] || continue
    number=$((number + 1))
    tree="$work/$number"
    mkdir -p "$tree/$(dirname "$file")"
    [[ "$include" == [\"\<]* ]] || include="\"$include\""
    printf '#include %s\n' "$include" >"$tree/$file"
    name=${include:1:-1}
    if [[ "$include" == \"* && ( "$name" != */* || "$name" == .* ) ]]; then
        header=$(realpath -m "$tree/$(dirname "$file")/$name")
    else
        header=$(realpath -m "$tree/$name")
    fi
    header=${header#"$tree"/}
    case ${header%%/*} in
        log | json | platform | common | outputscript | storage | shared | startup | intercom | api | sysconfig | services | tools)
            mkdir -p "$tree/$(dirname "$header")" && : >"$tree/$header" ;;
    esac
    if out=$("$script" "$tree" 2>&1); then status=pass; else status=fail; fi
    if [ "$status" != "$expected" ]; then
        echo "FAIL: $file including $include ($why): expected $expected, got $status"
        [ -n "$out" ] && echo "$out"
        failures=$((failures + 1))
    elif [ "$expected" = fail ] && [[ "$out" != *"$file"* ]]; then
        echo "FAIL: $file including $include ($why): the message does not name the file: $out"
        failures=$((failures + 1))
    fi
done <<<"$cases"

[ "$failures" -eq 0 ] && echo "check-layers: every case as expected"
exit $((failures > 0))
