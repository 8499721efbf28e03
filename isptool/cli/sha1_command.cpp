// zynisp sha1: the SHA-1 digest of each file, as the tool logs it.

#include <cstdio>

#include "isptool/cli/cli_context.h"
#include "isptool/core/file_digest.h"
#include "isptool/core/text_format.h"

namespace zyn::isp::cli {

// Digests every file even after one fails: an empty digest means the file could not be read, which
// prints an error, skips that file and, once all files are done, makes the command exit with
// kExitBadInput. Text output is the digest, two spaces, then the name.
void addSha1Command(CLI::App& app, CliContext& ctx) {
    auto* cmd = app.add_subcommand("sha1", "Print the SHA-1 digest of each file (40 upper-case hex digits)");
    auto files = std::make_shared<std::vector<std::string>>();
    cmd->add_option("FILE", *files, "Files to digest")->required();
    cmd->callback([&ctx, files] {
        bool allRead = true;
        for (const auto& file : *files) {
            std::string digest = fileSha1Hex(file);
            if (digest.empty()) {
                ctx.error(formatText(ZYN_TR(ctx.chinese(), "cannot read %s", "无法读取 %s"), file.c_str()));
                allRead = false;
                continue;
            }
            if (ctx.json) {
                ctx.emit(platform::JsonLine("sha1").add("file", file).add("digest", digest));
            } else {
                std::printf("%s  %s\n", digest.c_str(), file.c_str());
            }
        }
        if (!allRead) {
            throw CLI::RuntimeError(platform::kExitBadInput);
        }
    });
}

}  // namespace zyn::isp::cli
