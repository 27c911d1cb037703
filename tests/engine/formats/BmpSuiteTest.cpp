// The BMP reader against the public conformance suite "bmpsuite" in the shared folder beside
// the checkout: every good file decodes to its reference PNG (read with Qt) pixel for pixel,
// every bad file is refused with a message or decoded. Skipped where the suite is absent.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BmpTestSupport.h"
#include "formats/Bitmap.h"
#include "formats/BmpReader.h"
#include "formats/ByteSource.h"
#include "formats/JPEGImage.h"
#include "system/Errors.h"

namespace {

namespace fs = std::filesystem;
const fs::path kSuite = QUILLMERE_SHARED_DIR "/bmpsuite";

TBitmap Load(const std::vector<std::uint8_t>& bytes)
{
    MemorySource source(bytes.data(), bytes.size());
    return ReadBmp(source);
}

RgbPicture ReadPng(const fs::path& path)
{
    const QImage image =
        QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_RGB888);
    RgbPicture picture;
    picture.width = image.width();
    picture.height = image.height();
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        picture.rgb.insert(picture.rgb.end(), line, line + std::size_t(image.width()) * 3);
    }
    return picture;
}

// good file name -> reference names (several where either is right)
std::map<std::string, std::vector<std::string>> References()
{
    std::map<std::string, std::vector<std::string>> references;
    std::ifstream in(kSuite / "good-reference.tsv");
    std::string file, refs;
    while (in >> file >> refs) {
        std::stringstream alternatives(refs);
        for (std::string ref; std::getline(alternatives, ref, '|');)
            references[file].push_back(ref);
    }
    return references;
}

std::vector<fs::path> Files(const char* folder)
{
    std::vector<fs::path> files;
    if (fs::is_directory(kSuite / folder))
        for (const auto& entry : fs::directory_iterator(kSuite / folder))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(BmpSuite, GoodFilesDecodeToTheirReferences)
{
    if (!fs::is_directory(kSuite))
        GTEST_SKIP() << "the BMP conformance suite is not at " << kSuite;
    const auto references = References();
    const auto files = Files("good");
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto found = references.find(file.filename().string());
        ASSERT_NE(found, references.end()) << "no reference listed";
        TBitmap bitmap;
        try {
            bitmap = Load(ReadFile(file.string()));
        } catch (const Exception& e) {
            ADD_FAILURE() << "refused: " << e.what();
            continue;
        }
        std::string failures;
        bool matched = false;
        for (const std::string& ref : found->second) {
            const auto result = SamePixels(bitmap, ReadPng(kSuite / "reference" / ref));
            matched = matched || result;
            failures += ref + ": " + result.message() + "; ";
        }
        EXPECT_TRUE(matched) << failures;
    }
}

TEST(BmpSuite, BadFilesAreRefusedWithAMessageOrDecoded)
{
    if (!fs::is_directory(kSuite))
        GTEST_SKIP() << "the BMP conformance suite is not at " << kSuite;
    const auto files = Files("bad");
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        try {
            const TBitmap bitmap = Load(ReadFile(file.string()));
            std::cout << "[ decoded  ] " << file.filename().string() << ": " << bitmap.Width()
                      << " x " << bitmap.Height() << "\n";
        } catch (const EJPEG& e) {
            // A picture too big for a JPEG file gets the encoder's own message.
            EXPECT_EQ(e.Code(), 41);
            std::cout << "[ refused  ] " << file.filename().string() << ": " << e.what() << "\n";
        } catch (const Exception& e) {
            EXPECT_GT(std::string(e.what()).size(), 20u);
            std::cout << "[ refused  ] " << file.filename().string() << ": " << e.what() << "\n";
        }
    }
}

}  // namespace
