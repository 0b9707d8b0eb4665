// qvk: the operators' tool for package archives and releases. The command
// table names each command, its lines of the usage text and the function
// that runs it; a command that reports wrong usage gets the usage text here.
#include <cstdio>
#include <string>
#include <vector>

#include "qvk/qvk_archive_commands.h"
#include "qvk/qvk_check.h"
#include "qvk/qvk_common.h"
#include "qvk/qvk_index.h"
#include "qvk/qvk_keygen.h"
#include "qvk/qvk_patch.h"
#include "qvk/qvk_platform.h"
#include "qvk/qvk_verify_command.h"

namespace {

// `run` returns an exit status. kWrongUsage from it makes main print the whole usage text to
// standard error.
struct Command {
  const char16_t* name;
  const char* usage;  // its lines of the usage text, in the order shown
  int (*run)(const Operands& args, const Options& options);
};

// Table order is both the order of the usage text and the order of name lookup. A new command
// needs only an entry here with its usage lines, each padded so the descriptions line up.
constexpr Command kCommands[] = {
    {u"create",
     "  qvk create ARCHIVE DIR           store every file under DIR as an entry named by\n"
     "                                   its path relative to DIR, with '/' separators\n",
     CreateCommand},
    {u"list", "  qvk list [--json] ARCHIVE        print name, size and hash of every entry\n", ListCommand},
    {u"extract",
     "  qvk extract ARCHIVE DIR          write every entry under DIR (names made safe)\n"
     "  qvk extract ARCHIVE ENTRY OUTFILE  write one entry to OUTFILE\n",
     ExtractCommand},
    {u"cat", "  qvk cat ARCHIVE ENTRY            write one entry to standard output\n", CatCommand},
    {u"verify",
     "  qvk verify ARCHIVE [PACKAGE_DIR] [--base=VERSION] [--codepage=CP]\n"
     "                                   check the whole archive and its PatchList.txt;\n"
     "                                   exit status 0 only when clean\n",
     VerifyCommand},
    {u"patch",
     "  qvk patch OLD_TREE NEW_TREE PACKAGE_DIR --version=VERSION --base=VERSION\n"
     "            [--game-exe=NAME] [--codepage=CP] [--first] [--allow-removals] [--delta]\n"
     "                                   build PACKAGE_DIR/Verpatch<version>.qvk with its\n"
     "                                   cumulative PatchList.txt (and with --delta\n"
     "                                   Verpatch<version>.qvkd, which rebuilds it from\n"
     "                                   the previous release's copies)\n",
     PatchCommand},
    {u"check",
     "  qvk check [--json] [--codepage=CP] [--required=VERSION] [--index=packages.txt]\n"
     "            INSTALLATION           tell what the launcher would decide (and whether\n"
     "                                   the installation's keys accept the index's\n"
     "                                   signature, and which packages the index needs\n"
     "                                   are missing or damaged);\n"
     "                                   exit status 0 only when it would start the game\n"
     "                                   and nothing needed is missing or damaged\n",
     CheckCommand},
    {u"index",
     "  qvk index PACKAGE_DIR --serial=N --base=VERSION [--expires=DAYS|TIME]\n"
     "            [--mirror=URL]... [--sign=KEY.pem [--keys=trust.ini|INSTALLATION]\n"
     "            [--trust-root=PUBLIC_KEY]... [--trust-release=PUBLIC_KEY]...\n"
     "            [--keys-expires=DAYS|TIME]]\n"
     "            [--program=launcher.exe] [--program=downloader.exe]\n"
     "                                   verify every package in PACKAGE_DIR and write\n"
     "                                   its release index PACKAGE_DIR/packages.txt\n"
     "                                   (with the deltas beside the packages), N at\n"
     "                                   most 18 digits, signed with KEY.pem; trust\n"
     "                                   records (new keys for players) only with a\n"
     "                                   root key, with the key statement keys.txt\n"
     "                                   (refused by players after --keys-expires,\n"
     "                                   365 days by default); programs copied beside\n"
     "                                   it under names with their hash\n",
     IndexCommand},
    {u"keygen",
     "  qvk keygen [--release] KEYDIR    make a root key and a release key (or only a\n"
     "                                   release key) in KEYDIR, never replacing one,\n"
     "                                   and KEYDIR/trust.ini with their public keys\n",
     KeygenCommand},
};

// The usage text is built as this head, each command's usage lines in table order, then the tail.
constexpr char kUsageHead[] = "usage: qvk COMMAND ARGUMENTS\n";
constexpr char kUsageTail[] =
    "  qvk --help                       show this text\n"
    "Entry names match with a-z folded to upper case. Exit status: 0 success,\n"
    "1 failure, 2 wrong usage.\n";

// Rebuilt on every call; it is only needed for help and for wrong usage.
std::string UsageText() {
  std::string text = kUsageHead;
  for (const Command& command : kCommands) text += command.usage;
  return text + kUsageTail;
}

// Prints to standard error and returns kWrongUsage (2), so the caller can print and exit in one
// statement.
int WrongUsage() {
  std::fputs(UsageText().c_str(), stderr);
  return kWrongUsage;
}

// The name must match exactly, case included; null means the command is unknown.
const Command* FindCommand(const std::u16string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

}  // namespace

// Flow: platform set-up, arguments as UTF-16, help or command lookup, then options taken out of
// the remaining operands before the command runs.
int main(int argc, char** argv) {
  // Runs before any argument handling or file access.
  InstallPlatformFiles();
  std::vector<std::u16string> args = CommandLineArguments(argc, argv);
  // No arguments at all is wrong usage, and the usage goes to standard error with status 2.
  if (args.empty()) return WrongUsage();
  const std::u16string name = args[0];
  // Help goes to standard output with status 0, unlike wrong usage.
  if (name == u"--help" || name == u"-h" || name == u"help") {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  const Command* command = FindCommand(name);
  if (!command) {
    std::fprintf(stderr, "qvk: unknown command: %s\n", U8(name).c_str());
    return WrongUsage();
  }
  // The command name is dropped first, so TakeOptions and the command only ever see that command's
  // own arguments.
  args.erase(args.begin());
  const Options options = TakeOptions(&args);
  const int status = command->run(args, options);
  // A command that reports wrong usage exits with 2 after the usage text is printed. Any other
  // status is passed on as it is.
  return status == kWrongUsage ? WrongUsage() : status;
}
