// velmora-server: the service back-end, or with "admin" its command line.
#include <csignal>
#include <iostream>
#include <pthread.h>

#include "admin.hpp"
#include "service.hpp"

int main(int argc, char** argv) {
    // Every argument after the program name; argv[0] is skipped.
    std::vector<std::string> args(argv + 1, argv + argc);
    velmora::SystemClock clock;
    // Only the first argument picks a mode; the rest reach the admin commands unchanged.
    if (!args.empty() && args[0] == "admin") {
        return velmora::admin::run({args.begin() + 1, args.end()}, clock, std::cout, std::cerr);
    }
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << "usage: velmora-server [--config FILE] [--listen HOST:PORT] [--database URL] [--public-url URL]\n"
                     "                      [--tls-cert FILE --tls-key FILE] [--outbox DIR] [--port-file FILE]\n"
                     "                      [--threads N] [--access-log FILE|-] [--secret-key-file FILE] [--dev]\n"
                     "       velmora-server admin ...   (velmora-server admin for its commands)\n";
        return 0;
    }
    // Block the stop signals in every thread; main waits for them below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked before Service starts any threads, so they inherit the mask and SIGINT or SIGTERM
    // stays pending for sigwait instead of landing on a worker.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A write to a closed socket then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        velmora::Service service(velmora::config_from_args(args), clock);
        service.start();
        std::cout << "velmora-server listening on " << service.app().base_url << std::endl;
        int signal = 0;
        // Returns once SIGINT or SIGTERM is pending; stop then runs on the main thread.
        sigwait(&stop_signals, &signal);
        service.stop();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "velmora-server: " << e.what() << "\n";
        return 1;
    }
}
