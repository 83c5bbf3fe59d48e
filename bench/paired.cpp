// Times commands in paired rounds, the runs of each round interleaved so
// that a slow spell of a shared machine falls on every command alike.
// Usage: paired ROUNDS RUNS COMMAND...   (a command's words split on spaces; a word "@DIR"
// starts it in DIR, a word ">FILE" sends its output, both streams, to FILE, anew each run)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

struct Command {
    std::vector<std::string> words;
    std::string directory, output = "/dev/null";
};

static Command command_of(const std::string& text) {
    std::istringstream in(text);
    Command command;
    for (std::string word; in >> word;) {
        if (word[0] == '@')
            command.directory = word.substr(1);
        else if (word[0] == '>')
            command.output = word.substr(1);
        else
            command.words.push_back(word);
    }
    return command;
}

static double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One run, its output thrown away as a terminal would not take it; the
// command's exit status does not matter here, only that it ran.
static double run_once(const Command& command) {
    std::vector<char*> argv;
    for (const auto& word : command.words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!command.directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, command.directory.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, command.output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    double start = now_seconds();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "paired: cannot start %s in %s\n", argv[0],
                     command.directory.empty() ? "." : command.directory.c_str());
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double seconds = now_seconds() - start;
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status)) {
        std::fprintf(stderr, "paired: %s did not end normally\n", argv[0]);
        std::exit(1);
    }
    return seconds;
}

// The middle value; of an even count, the lower of the two middle ones.
static double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 2];
}

static double lowest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

static double highest(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: paired ROUNDS RUNS COMMAND...\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]), runs = std::atoi(argv[2]);
    std::vector<Command> commands;
    for (int i = 3; i < argc; ++i) commands.push_back(command_of(argv[i]));
    const std::size_t count = commands.size();
    std::mt19937 random(std::random_device{}());
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    // times[c] holds a command's median of each round; ratios[c] the first
    // command's median over its median, round by round.
    std::vector<std::vector<double>> times(count), ratios(count);
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::vector<double>> seconds(count);
        for (const auto& command : commands) run_once(command);  // warm-up
        for (int run = 0; run < runs; ++run) {
            std::shuffle(order.begin(), order.end(), random);
            for (std::size_t c : order) seconds[c].push_back(run_once(commands[c]));
        }
        for (std::size_t c = 0; c < count; ++c) times[c].push_back(median(seconds[c]));
        for (std::size_t c = 1; c < count; ++c)
            ratios[c].push_back(times[0].back() / times[c].back());
    }
    for (std::size_t c = 0; c < count; ++c) std::printf("%.9g ", median(times[c]));
    // Each ratio with its spread: the lowest and the highest of the rounds' ratios.
    for (std::size_t c = 1; c < count; ++c)
        std::printf("%.9g %.9g %.9g ", median(ratios[c]), lowest(ratios[c]), highest(ratios[c]));
    std::printf("\n");
    return 0;
}
