// Runs a driver with the stand-ins first on PATH.
#include "tests/support/standin_run.h"

#include <cstdlib>
#include <filesystem>
#include <utility>

namespace dvk::test {

DriverRun run_driver(const std::string& program, const ScratchDir& work,
                     const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& env,
                     RunOptions options)
{
    // The log lives in a separate scratch folder, so it never shows among the work folder's
    // leftovers; it goes when this returns.
    ScratchDir log_dir;
    const char* path = std::getenv("PATH");
    options.cwd = work.path();
    options.env["PATH"] = standin_dir() + ":" + (path == nullptr ? "" : path);
    options.env["DVK_STANDIN_LOG"] = (log_dir / "calls").string();
    // Applied last, so `env` can override PATH or DVK_STANDIN_LOG, or remove them with nullopt.
    for (const auto& [name, value] : env) options.env[name] = value;
    DriverRun driver;
    driver.result = run(program_path(program), args, options);
    if (log_dir.exists("calls")) driver.calls = log_dir.read("calls");
    return driver;
}

std::string sample_archive(const std::string& header, const std::string& head)
{
    // Each revision record names the next older one, 1.1 naming none; the description is empty.
    return head + "access;\nsymbols rel:1.2;\n" + header +
           "\n1.3\ndate 99.01.03.00.00.00; author joe; state Exp;\nbranches;\nnext 1.2;\n"
           "\n1.2\ndate 99.01.02.00.00.00; author joe; state Exp;\nbranches;\nnext 1.1;\n"
           "\n1.1\ndate 99.01.01.00.00.00; author joe; state Exp;\nbranches;\nnext ;\n"
           "\ndesc\n@@\n";
}

std::string standin_subset_dir(const ScratchDir& holder, const std::vector<std::string>& standins)
{
    // The links go in a fixed "standins" subfolder, so a second call with the same holder fails
    // when a link already exists.
    std::filesystem::path dir = holder / "standins";
    std::filesystem::create_directories(dir);
    for (const auto& name : standins)
        std::filesystem::create_symlink(standin_dir() + "/" + name, dir / name);
    return dir.string();
}

DriverWork::DriverWork(const std::string& archive_text, const std::string& working_text)
{
    dir.write("DVK/f.c%v", archive_text);
    dir.write("f.c", working_text);
}

DriverRun DriverWork::run(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::optional<std::string>>& env,
                          RunOptions options) const
{
    return run_driver(program, dir, args, env, std::move(options));
}

std::vector<std::string> DriverWork::leftovers() const
{
    std::vector<std::string> names = dir.files();
    // The DVK folder is not a plain file, so files() already leaves it out.
    std::erase(names, "f.c");
    return names;
}

}  // namespace dvk::test
