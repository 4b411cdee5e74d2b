// The program leaves with _Exit, which runs no destructors; its bridge network must still be gone
// after every orderly exit. The program runs in a network namespace that outlives it (a shell's),
// so that what it leaves behind can be seen there.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ServerProcess.h"
#include "tests/support/BridgeRights.h"
#include "tests/support/FileContents.h"

namespace fs = std::filesystem;

namespace {

// Runs in the namespace: a usage error after the manager is built, then `serve` stopped by
// SIGTERM, listing our links and firewall table after each and while serving.
const char* script = R"(
ip link set dev lo up || exit 90
ours() { { ip -o link show | grep -o 'orvane[-a-z0-9]*'; nft list tables | grep -o orvane_computers; } | tr '\n' ' '; }
"$1" list --root "$2" --kernel "$3" 2>/dev/null
echo "usage error: status $?, left: [$(ours)]"
"$1" serve --root "$2" --kernel "$3" --socket "$4" >/dev/null 2>&1 &
server=$!
tries=0
while [ ! -S "$4" ] && [ $tries -lt 3000 ] && kill -0 $server 2>/dev/null; do
  sleep 0.1
  tries=$((tries + 1))
done
echo "serving: [$(ours)]"
kill -TERM $server
wait $server
echo "shutdown: status $?, left: [$(ours)]"
)";

}  // namespace

TEST(NetworkTeardown, OrderlyExitsLeaveNoBridgeTapsOrTable) {
  if (std::string missing = missingRuntimePieces(); !missing.empty())
    GTEST_SKIP() << missing;
  if (std::string missing = testsupport::missingBridgeRights(); !missing.empty())
    GTEST_SKIP() << missing;
  TemporaryFolder folder;
  fs::path output = folder.path() / "output";
  std::ofstream(folder.path() / "script.sh") << script;
  std::string command = "timeout 900 unshare --net sh '" + (folder.path() / "script.sh").string() +
                        "' '" + testsupport::computersProgram() + "' '" +
                        (folder.path() / "root").string() + "' '" + quickestGuestKernel().string() +
                        "' '" + (folder.path() / "s.sock").string() + "' > '" + output.string() +
                        "' 2>&1";
  int status = std::system(command.c_str());
  const std::string text = testsupport::readFile(output);
  ASSERT_EQ(status, 0) << text;
  EXPECT_EQ(text,
            "usage error: status 2, left: []\n"
            "serving: [orvane0 orvane_computers ]\n"
            "shutdown: status 0, left: []\n");
}
