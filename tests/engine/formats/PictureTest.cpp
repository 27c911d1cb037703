// The picture object: reader chosen by extension, files that are not regular refused without
// blocking, the previous picture kept after a failed load.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BmpTestSupport.h"
#include "formats/BmpReader.h"
#include "formats/ByteSource.h"
#include "formats/Picture.h"
#include "system/Errors.h"

namespace {

namespace fs = std::filesystem;
const std::string kData = QUILLMERE_TEST_DATA "/bmp/";

class PictureTest : public ::testing::Test {
protected:
    // A copy of a good fixture under another name.
    std::string Copy(const char* fixture, const std::string& name)
    {
        const fs::path target = dir_ / name;
        fs::copy_file(kData + "good/" + fixture, target);
        return target.string();
    }

    test_support::TempDir dir_;
};

TEST_F(PictureTest, HoldsNoBitmapBeforeTheFirstLoad)
{
    EXPECT_EQ(TPicture().Bitmap(), nullptr);
}

TEST_F(PictureTest, ReadsBmpWhateverTheCaseOfTheExtension)
{
    for (const char* name : {"a.bmp", "b.BMP", "c.Bmp", "d.tar.bmp"}) {
        TPicture picture;
        picture.LoadFromFile(Copy("rgb24-w5.bmp", name));
        ASSERT_NE(picture.Bitmap(), nullptr) << name;
        EXPECT_TRUE(SamePixels(*picture.Bitmap(), ReadPpm(kData + "reference/rgb-w5.ppm"))) << name;
    }
}

TEST_F(PictureTest, ZeroByteFileIsAnEmptyPicture)
{
    TPicture picture;
    picture.LoadFromFile(Copy("zero-bytes.bmp", "empty.bmp"));
    ASSERT_NE(picture.Bitmap(), nullptr);
    EXPECT_TRUE(picture.Bitmap()->Empty());
}

TEST_F(PictureTest, RefusesAnUnknownExtension)
{
    TPicture picture;
    const std::string jpg = Copy("rgb24-w5.bmp", "picture.jpg");
    const std::string none = Copy("rgb24-w5.bmp", "picture");
    const std::string dotDir = (dir_ / "dir.bmp").string();
    fs::create_directory(dotDir);
    const std::string inDotDir = Copy("rgb24-w5.bmp", "dir.bmp/picture");
    try {
        picture.LoadFromFile(jpg);
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "There is no reader for pictures with the extension \".jpg\"");
    }
    for (const std::string& path : {none, inDotDir})
        EXPECT_THROW(picture.LoadFromFile(path), EInvalidGraphic) << path;
    EXPECT_EQ(picture.Bitmap(), nullptr);
}

TEST_F(PictureTest, FailedLoadKeepsThePreviousBitmap)
{
    TPicture picture;
    picture.LoadFromFile(Copy("pal8.bmp", "good.bmp"));
    const auto before = picture.Bitmap();
    fs::copy_file(kData + "bad/truncated-pixels.bmp", dir_ / "bad.bmp");
    EXPECT_THROW(picture.LoadFromFile((dir_ / "bad.bmp").string()), EInvalidGraphic);
    EXPECT_THROW(picture.LoadFromFile((dir_ / "missing.bmp").string()), EFOpenError);
    EXPECT_EQ(picture.Bitmap(), before);
}

// A 24-bit file larger than the read-ahead buffer: its rows come straight from the file in
// batches, the first ones from the buffer, one of them split between the two. The picture must
// be the one read from the same bytes in memory, and the file cut short must be refused.
TEST_F(PictureTest, LargeFileReadsLikeTheSameBytesInMemory)
{
    std::vector<std::uint8_t> bytes = ReadFile(kData + "good/rgb24-w5.bmp");
    constexpr int kHeight = 9000;  // rows of 5 pixels: 15 bytes and 1 byte of padding
    bytes.resize(54);
    bytes[22] = kHeight & 0xFF;
    bytes[23] = kHeight >> 8;
    for (int i = 0; i < kHeight * 16; ++i)
        bytes.push_back(static_cast<std::uint8_t>(i * 7 + i / 16));
    for (const std::size_t size : {bytes.size(), bytes.size() - 1}) {
        const std::string path = (dir_ / ("large" + std::to_string(size) + ".bmp")).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(size));
        TPicture picture;
        if (size < bytes.size()) {
            EXPECT_THROW(picture.LoadFromFile(path), EInvalidGraphic);
            continue;
        }
        picture.LoadFromFile(path);
        MemorySource source(bytes.data(), size);
        const TBitmap fromMemory = ReadBmp(source);
        ASSERT_NE(picture.Bitmap(), nullptr);
        EXPECT_TRUE(SamePixels(*picture.Bitmap(), PictureOf(fromMemory)));
    }
}

TEST_F(PictureTest, MissingFileNamesTheSystemsReason)
{
    TPicture picture;
    try {
        picture.LoadFromFile((dir_ / "missing.bmp").string());
        ADD_FAILURE() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_STREQ(e.what(), "Cannot open the file: No such file or directory");
    }
}

// A FIFO without a writer would block an ordinary open for ever; a socket, a directory or a
// device cannot be read as a picture at all. Each is refused as what it is.
TEST_F(PictureTest, RefusesWhatIsNotARegularFileWithoutBlocking)
{
    const std::string fifo = (dir_ / "fifo.bmp").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const std::string socketPath = (dir_ / "socket.bmp").string();
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const std::string directory = (dir_ / "directory.bmp").string();
    fs::create_directory(directory);

    const std::string device = (dir_ / "null.bmp").string();
    fs::create_symlink("/dev/null", device);

    TPicture picture;
    for (const std::string& path : {fifo, socketPath, directory, device}) {
        try {
            picture.LoadFromFile(path);
            ADD_FAILURE() << path << ": no exception";
        } catch (const EFOpenError& e) {
            EXPECT_STREQ(e.what(), "Cannot open the file: it is not a regular file") << path;
        }
    }
    close(sock);
    EXPECT_EQ(picture.Bitmap(), nullptr);
}

}  // namespace
