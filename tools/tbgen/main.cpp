// tavrinn-tbgen: computes endgame tables and writes them as TripleBase files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "egdb/startup.h"
#include "platform/platform.h"
#include "platform/system_info.h"
#include "tbgen/cluster.h"
#include "tbgen/leader.h"
#include "tbgen/settings.h"
#include "tbgen/plan.h"
#include "tbgen/quiet_output.h"
#include "tbgen/table_files.h"
#include "tbgen/run.h"

namespace {

// Turns the command line into a check of a directory, a printed plan or a generating run. The
// processes are joined first, then their arguments are compared and the leader's settings adopted,
// and only then are the options read. From there each process walks the same branches, and the
// leader does the printing. Usage errors end with exit code 2.
const char *Usage =
    "Usage: tavrinn-tbgen [-t THREADS] [-o DIR] [--force] [--verify] [--plan] MATERIAL...\n"
    "       tavrinn-tbgen --check DIR\n"
    "Computes exact endgame tables (win, draw or loss with distance to mate) and writes them as\n"
    "TripleBase files (TRIPLE.*, win/draw/loss) and TotalBase files (iCOMP.*, COMP.*, distances)\n"
    "for Tavrinn's OrrelTripleBaseDirectory and OrrelTotalBaseDirectory options.\n"
    "\n"
    "  MATERIAL      KQvKR, KPvK, KRPvKR, KRRvKRR, ... (at most six men), a table with blocked\n"
    "                pawn pairs (Z, ZN, Zn, ..., ZZ; with two units ZQr, also written ZQvKR),\n"
    "                or 3, 4, 5, 6 for every material of that many men (4 adds the Z tables of\n"
    "                one pair and one unit, 6 those of one pair and two); tables of 2^30\n"
    "                positions or more (six men without a pair) get TotalBase files only\n"
    "  -t THREADS    threads per table (default: the number of processors)\n"
    "  -o DIR        output directory (default ./tables); tables go to DIR/3 to DIR/6, DIR/Z,\n"
    "                and the bare-kings table to DIR/2\n"
    "  --force       regenerate tables that are already complete in DIR\n"
    "  --verify      check every written position against its successors and the engine's reader,\n"
    "                and the files against the manifests\n"
    "  --plan        print, without generating, the tables the run would make in its order: index\n"
    "                positions, memory needed in MB (the run's figure), expected TRIPLE and\n"
    "                TotalBase file sizes in MB (from rates measured on the material, or with ~\n"
    "                on its class), then the totals; complete means matching the manifests\n"
    "  --plan --machines M\n"
    "                the plan on M machines of this kind (24 GB, 22 usable; -t threads each):\n"
    "                per table the memory of process 0's machine and of the others, the disk,\n"
    "                the bytes each machine sends, the hours; exit 3 when a table does not fit\n"
    "  --check DIR   re-read every file of DIR against the MANIFEST of its directory, without\n"
    "                generating; names each bad or unlisted file and exits 1 when there is one,\n"
    "                2 when DIR holds no manifest at all\n"
    "  --help        this text\n"
    "  --version     the program's version\n"
    "\n"
    "Each directory gets a MANIFEST (name, material, size and XXH3-128 of every file). A run\n"
    "holds a lock on DIR: a second run on the same DIR waits until the first has finished.\n"
    "While a table is made, every 10 minutes of work (TAVRINN_TBGEN_CHECKPOINT_SECONDS=N) its\n"
    "state is saved to DIR/checkpoint; the same command run again after a crash resumes from it.\n"
    "Later tables read the smaller ones from their own TotalBase files; the distance files\n"
    "earlier runs left in DIR/dtm are not read, and go when their tables are made again.\n"
    "Under 'mpirun -np R tavrinn-tbgen ...' (a build with MPI) R processes share the run, all\n"
    "with the same arguments, each making its share of every table of 2^27 index positions or\n"
    "more (TAVRINN_TBGEN_SHARED_FROM=N sets another bound); process 0 makes the smaller ones\n"
    "alone, with the threads of every process on its machine, and writes every file. On\n"
    "several machines DIR must be one directory shared by all.\n";

namespace cluster = tbgen::cluster;

// The format must hold exactly one %s, which is why fixed messages are passed as the argument of a
// bare "%s". Every process returns 2, but only the leader prints, so a mistake is reported once
// and not once per process.
int Fail(const char *fmt, const char *arg) {
    if (!tbgen::IsLeader()) return 2;
    std::fprintf(stderr, "tavrinn-tbgen: ");
    std::fprintf(stderr, fmt, arg);
    std::fprintf(stderr, "\nTry 'tavrinn-tbgen --help'.\n");
    return 2;
}

// Process 0 checks the directory and prints; its verdict is every process's exit code.
int Check(const char *dir) {
    // The other processes skip the lambda and wait in Agree for the leader's code, so each process
    // must reach this call.
    return tbgen::LeaderStep([&] { return tbgen::CheckDirectory(dir); });
}

// Ends MPI on every way out of main.
struct ClusterSession {
    // The object is created only after Start has succeeded, so a failed start returns without
    // calling Stop.
    ~ClusterSession() { cluster::Stop(); }
};

// Reads the options in one pass, then turns the collected texts into materials, then plans or
// runs. Nothing is generated before the whole command line has been accepted.
int Main(int argc, char **argv) {
    tbgen::Options options;
    options.threads = ProcessorCount();
    std::vector<tbgen::Material> materials;
    std::vector<std::string> texts;
    bool plan = false;
    int machines = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Arguments are taken from left to right: help wins over anything wrong after it, but a
        // bad option before it has already ended the program.
        if (a == "--help" || a == "-h") {
            if (tbgen::IsLeader()) std::fputs(Usage, stdout);
            return 0;
        }
        if (a == "--version") {
            if (tbgen::IsLeader()) std::printf("tavrinn-tbgen %s\n", TAVRINN_VERSION_TEXT);
            return 0;
        }
        if (a == "--check") {
            // The directory must be the last argument: for "--check DIR" i is 1 and argc 3, so 1 +
            // 2 matches; one more word makes argc 4 and is refused.
            if (i + 2 != argc) return Fail("%s", "--check takes one directory and nothing else");
            return Check(argv[i + 1]);
        }
        if (a == "--force") options.force = true;
        else if (a == "--plan") plan = true;
        else if (a == "--verify") options.verify = true;
        else if (a == "--machines") {
            char *end = nullptr;
            // Without a following argument strtol is not called and end stays null, which the test
            // below must see before it reads through the pointer. An empty argument parses as 0
            // and fails the lower bound.
            const long n = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
            if (!end || *end || n < 1 || n > 65536)
                return Fail("%s", "--machines needs a number of machines from 1 to 65536");
            machines = int(n);
            ++i;
        } else if (a == "-t" || a == "-o") {
            if (i + 1 >= argc) return Fail("option %s needs an argument", a.c_str());
            std::string v = argv[++i];
            if (a == "-o") {
                if (v.empty()) return Fail("%s", "empty output directory");
                options.dir = v;
            } else {
                char *end;
                long n = std::strtol(v.c_str(), &end, 10);
                // Any leftover character refuses the value, so "8x" does not pass as 8; an empty
                // value parses as 0 and fails the range.
                if (*end || n < 1 || n > 1024) return Fail("bad thread count '%s'", v.c_str());
                options.threads = int(n);
            }
        } else if (!a.empty() && a[0] == '-') {
            return Fail("unknown option '%s'", a.c_str());
        } else {
            // Materials are only collected here and parsed after the loop, so options may come
            // before or after them, and a bad option is reported ahead of a bad material.
            texts.push_back(a);
        }
    }
    if (texts.empty()) return Fail("%s", "no material given");
    // Zero machines means the option was not given, which holds because the parser accepts no
    // number below 1.
    if (machines && !plan) return Fail("%s", "--machines is an option of --plan");
    for (const std::string &t : texts) {
        if (t == "3" || t == "4" || t == "5" || t == "6") {
            // The materials of a group go in at the place of its digit, so "KQvK 3" puts KQvK
            // first and then the three-man materials. Repeats are not removed here.
            for (auto &m : tbgen::MaterialsOfMen(t[0] - '0')) materials.push_back(m);
            continue;
        }
        // Caught before ParseMaterial so that a lone digit such as 7 gets a message about the
        // number of men.
        if (t.size() == 1 && t[0] >= '0' && t[0] <= '9')
            return Fail("tables of %s men are not supported (3, 4, 5 or 6)", t.c_str());
        tbgen::Material m;
        std::string error;
        if (!tbgen::ParseMaterial(t, m, error)) return Fail("%s", error.c_str());
        materials.push_back(m);
    }
    // The readers' set-up prints the engine's TotalBase cache line: not the generator's output.
    tbgen::WithoutEngineOutput(InitDatabaseReaders);
    if (plan) {
        // The leader alone plans; the others leave with 0 without waiting for its result.
        if (!tbgen::IsLeader()) return 0;
        const auto planned = tbgen::PlanRun(materials, options.dir, options.force, options.threads);
        if (machines) return tbgen::PrintMachinePlan(planned, machines, options.threads, stdout);
        tbgen::PrintPlan(planned, options.dir, stdout);
        return 0;
    }
    // Placed after the plan has returned, so this stops only a generating run.
    if (cluster::StartedByMpirun() && !cluster::Built()) {
        // Each process here is a whole run of its own: they would all make the same tables in
        // the same directory. The one of rank 0 says so.
        const char *rank = std::getenv("OMPI_COMM_WORLD_RANK");
        // The rank is read from the environment because there is no MPI to ask. When the variable
        // is missing the message is printed too, perhaps more than once, rather than lost.
        if (!rank || std::strcmp(rank, "0") == 0)
            std::fputs("tavrinn-tbgen was built without MPI: run it without mpirun, or configure "
                       "with libopenmpi-dev installed\n",
                       stderr);
        return 2;
    }
    if (cluster::StartedByMpirun() && tbgen::IsLeader())
        std::printf("tavrinn-tbgen: %d processes (MPI)\n", cluster::Size());
    // mpirun gives process 0 a terminal of its own wherever the run's output goes: there the
    // progress comes as a line at most every 30 seconds instead of in place.
    options.terminal = StdoutIsTerminal() && !cluster::StartedByMpirun();
    options.progressLines = cluster::StartedByMpirun();
    // The set lives in this frame, so it is destroyed before the session object in main ends MPI.
    tbgen::TableSet set;
    return tbgen::Run(materials, options, set);
}

}  // namespace

int main(int argc, char **argv) {
    std::string error;
    // Comes first because the calls below ask for ranks or exchange data. A failure is printed
    // without asking who leads.
    if (!cluster::Start(argc, argv, error)) {
        std::fprintf(stderr, "tavrinn-tbgen: %s\n", error.c_str());
        return 2;
    }
    // Declared before the remaining returns so that each of them, early failures included, passes
    // through its destructor.
    ClusterSession session;
    // Process 0 speaks for the run; what the others would print (the readers' start-up lines
    // among them) goes nowhere.
    if (cluster::Rank() != 0 && !std::freopen("/dev/null", "w", stdout)) return 2;
    // The program name is left out of the comparison. Equal arguments matter because they choose
    // the branch in Main: if one process took --check and another did not, the leader's broadcast
    // would not be joined by both.
    if (!cluster::SameArguments(std::vector<std::string>(argv + 1, argv + argc), error)) {
        if (tbgen::IsLeader()) std::fprintf(stderr, "tavrinn-tbgen: %s\n", error.c_str());
        return 2;
    }
    // Done before Main, so that settings are in place before anything there can read them.
    if (!tbgen::AdoptLeaderSettings(error)) {
        std::fprintf(stderr, "tavrinn-tbgen: %s\n", error.c_str());
        return 2;
    }
    return Main(argc, argv);
}
