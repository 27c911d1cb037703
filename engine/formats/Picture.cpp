// The picture object: chooses the reader by the file name's extension and keeps the graphic of
// the last successful load. The file is opened read-only and closed before the load returns.
#include "formats/Picture.h"

#include <algorithm>
#include <cctype>
#include <new>

#include "formats/BmpReader.h"
#include "formats/ByteSource.h"
#include "system/Errors.h"

namespace {

// The text after the last dot of the file name, in lower case; empty when the name has none.
std::string Extension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace

void TPicture::LoadFromFile(const std::string& path, const PixelSizeHook& beforePixels)
{
    const std::string extension = Extension(path);
    if (extension != "bmp") {
        if (extension.empty())
            throw EInvalidGraphic(
                "The picture has no file name extension, so no reader can be chosen");
        throw EInvalidGraphic("There is no reader for pictures with the extension \"." + extension +
                              "\"");
    }

    try {
        auto bitmap = std::make_shared<TBitmap>();
        {
            FileSource source(path);
            *bitmap = ReadBmp(source, Limits, beforePixels);
        }
        bitmap_ = std::move(bitmap);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Not enough memory to read the picture");
    }
}
