// kfhost: the command-line host that runs the stamp and flip filters over a video.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "console.h"
#include "host_options.h"
#include "host_run.h"

// Turns the command line into options, answers plan, help and version requests itself, and hands
// the rest to RunHost, whose status becomes the exit code. COM is up only around that call, so the
// earlier exits need no teardown.
int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) {
        host::WriteLine(host::Stream::Err, L"kfhost: cannot read the command line");
        return host::ExitFailed;
    }
    if (argc <= 1) {
        // Nothing asked: say what the command does rather than run anything.
        LocalFree(argv);
        host::Write(host::Stream::Out, host::UsageText());
        return host::ExitUsage;
    }
    const host::Expected<host::HostOptions> parsed = host::ParseArguments(argc, argv);
    // The array and its strings are one block, so this frees both; nothing below may read argv.
    LocalFree(argv);
    if (!parsed.Ok()) {
        host::WriteLine(host::Stream::Err, L"kfhost: " + parsed.Error().text + L" (see kfhost --help)");
        return parsed.Error().exit;
    }
    const host::HostOptions& options = *parsed;
    // Plan wins over help, and help over version, when several are set; none of the three prints
    // options.warning.
    if (options.plan) {
        host::Write(host::Stream::Out, host::PlanText(options));
        return host::ExitOk;
    }
    if (options.help) {
        host::Write(host::Stream::Out, host::UsageText());
        return host::ExitOk;
    }
    if (options.version) {
        host::Write(host::Stream::Out, host::VersionText());
        return host::ExitOk;
    }
    if (!options.warning.empty()) host::WriteLine(host::Stream::Err, L"kfhost: warning: " + options.warning);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        host::WriteLine(host::Stream::Err, L"kfhost: cannot initialise COM");
        return host::ExitFailed;
    }
    const int status = host::RunHost(options);
    // Balances CoInitializeEx whatever the status; RunHost must have released its COM objects by
    // now.
    CoUninitialize();
    return status;
}
