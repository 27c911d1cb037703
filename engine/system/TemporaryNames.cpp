// The program's temporary names, in the one format TemporaryNames.h tells: the builder, its
// parser, and the boot tag both read. Nothing here touches a directory.
#include "system/TemporaryNames.h"

#include <algorithm>
#include <cctype>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::string_view kPrefix = ".quillmere-";
constexpr std::string_view kExtension = ".tmp";
constexpr std::size_t kSuffixLength = 12;
constexpr std::size_t kBootIdDigits = 16;
constexpr char kSeparator = '-';

bool AllOf(std::string_view text, int (*test)(int))
{
    return std::all_of(text.begin(), text.end(),
                       [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::string TemporaryNameText(const TemporaryName& name)
{
    std::string text(kPrefix);
    if (!name.boot.empty() || !name.pid.empty())
        text += name.boot + kSeparator + name.pid + kSeparator;
    text += name.suffix;
    text += kExtension;
    return text;
}

std::optional<TemporaryName> ParseTemporaryName(std::string_view name)
{
    if (name.size() < kPrefix.size() + kExtension.size() || !name.starts_with(kPrefix) ||
        !name.ends_with(kExtension))
        return std::nullopt;
    const std::string_view middle =
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kExtension.size());
    if (middle.size() == kSuffixLength && AllOf(middle, std::isalnum))
        return TemporaryName{{}, {}, std::string(middle)};
    const std::size_t first = middle.find(kSeparator);
    const std::size_t last = middle.rfind(kSeparator);
    if (first != kBootIdDigits || last == first || middle.size() - last - 1 != kSuffixLength)
        return std::nullopt;
    TemporaryName parts{std::string(middle.substr(0, first)),
                        std::string(middle.substr(first + 1, last - first - 1)),
                        std::string(middle.substr(last + 1))};
    if (!AllOf(parts.boot, std::isxdigit) || parts.pid.empty() || !AllOf(parts.pid, std::isdigit) ||
        !AllOf(parts.suffix, std::isalnum))
        return std::nullopt;
    return parts;
}

const std::string& UnknownBootTag()
{
    static const std::string zeros(kBootIdDigits, '0');
    return zeros;
}

const std::string& ThisBootTag()
{
    static const std::string tag = [] {
        std::string digits;
        const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char text[64] = {};
            const ssize_t got = ::read(fd, text, sizeof text - 1);
            ::close(fd);
            for (ssize_t i = 0; i < got && digits.size() < kBootIdDigits; ++i)
                if (std::isxdigit(static_cast<unsigned char>(text[i])))
                    digits += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        }
        return digits.size() == kBootIdDigits ? digits : UnknownBootTag();
    }();
    return tag;
}

std::string FreshTemporaryName()
{
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    TemporaryName name{ThisBootTag(), std::to_string(::getpid()), {}};
    name.suffix.reserve(kSuffixLength);
    for (std::size_t i = 0; i < kSuffixLength; ++i)
        name.suffix += kLetters[pick(random)];
    return TemporaryNameText(name);
}
