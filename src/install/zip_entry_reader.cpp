/*
 * Unpacks one ZIP entry at a time from an archive file, handing the bytes out in pieces no larger
 * than the caller's buffer. Opening an entry tests its local header, sets the positions in the
 * shared input buffer and readies the decoder for its method; reads then go to that method's
 * routine, and the three decoders refill the buffer through one function. The size limit is tested
 * as bytes come out, the checksum when the data ends, so an entry that is not read to its end has
 * not had its checksum tested. Opening another entry drops the one in progress.
 */
#include "install/zip_entry_reader.h"

#include "common/fd.h"
#include "install/zip_central.h"
#include "install/zip_reader.h"

#include <bzlib.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

// Compressed bytes read per call; the first read of an entry also takes its local
// header, so a small entry costs one read.
constexpr std::size_t kInputSize = 256 * 1024;
// What the first read takes beyond the header's fixed part, for the name and extra field.
constexpr std::size_t kHeaderSlack = 1024;

AppError reader_error(std::string text)
{
    return AppError::message(std::move(text));
}

AppError os_error(int err)
{
    return AppError::file(std::error_code(err, std::system_category()));
}

std::uint32_t crc_update(std::uint32_t crc, const std::byte* data, std::size_t n)
{
    return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(data), n);
}

}  // namespace

struct ZipEntryReader::Impl {
    Fd fd;
    std::uint64_t file_size = 0;
    std::unique_ptr<std::byte[]> input_memory = std::make_unique_for_overwrite<std::byte[]>(kInputSize);
    std::span<std::byte> input{input_memory.get(), kInputSize};

    // The open entry.
    bool open = false;
    ZipEntryPlace place;
    std::uint64_t next = 0;  // file offset of the first compressed byte not yet in `input`
    std::uint64_t left = 0;  // compressed bytes not yet read into `input`
    // The unused input is [in_pos, in_end). Between reads, the compressed bytes still to be used
    // are `in_end - in_pos` plus `left`, and `next` is where those counted by `left` begin.
    std::size_t in_pos = 0, in_end = 0;
    std::uint32_t crc = 0;
    std::uint64_t produced = 0;
    bool finished = false;

    std::unique_ptr<inflate_state> deflate;
    ZSTD_DCtx* zstd = nullptr;
    std::size_t zstd_hint = 1;  // ZSTD_decompressStream's answer; 0 when a frame just ended
    bz_stream bz{};
    bool bz_live = false;

    ~Impl()
    {
        end_bzip2();
        if (zstd) ZSTD_freeDCtx(zstd);
    }

    // The flag makes repeated calls harmless: this runs at the end of a stream, before the next
    // entry and on destruction.
    void end_bzip2()
    {
        if (bz_live) BZ2_bzDecompressEnd(&bz);
        bz_live = false;
    }

    // May give fewer bytes than asked for, and 0 at the end of the file. A call interrupted by a
    // signal is simply repeated.
    Result<std::size_t> pread_some(std::byte* to, std::size_t length, std::uint64_t at)
    {
        for (;;) {
            ssize_t n = ::pread(fd.get(), to, length, static_cast<off_t>(at));
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return os_error(errno);
        }
    }

    // Makes sure `input` holds compressed bytes; false when the entry's data is all used.
    Result<bool> fill_input()
    {
        if (in_pos < in_end) return true;
        if (left == 0) return false;
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, input.size()));
        QM_TRY(std::size_t got, pread_some(input.data(), want, next));
        if (got == 0) return reader_error("Premature end of file");  // the file shrank since the check
        in_pos = 0;
        in_end = got;
        // Moving by `got`, not `want`, lets a short read be continued by the next refill.
        next += got;
        left -= got;
        return true;
    }

    Result<void> start(const ZipEntryPlace& p, std::uint64_t index)
    {
        // Cleared first and set again as the last step, so after a failed start `read` refuses
        // instead of decoding with half-set state.
        open = false;
        end_bzip2();
        std::size_t got = 0;
        if (p.local_offset < file_size) {
            // An entry of 500 compressed bytes asks for 30 + 1024 + 500 = 1554 bytes, which holds
            // its data too unless the name and extra field exceed 1024 bytes.
            std::uint64_t first = std::min<std::uint64_t>(
                {detail::kLocalSize + kHeaderSlack + p.compressed_size, input.size(), file_size - p.local_offset});
            QM_TRY(got, pread_some(input.data(), static_cast<std::size_t>(first), p.local_offset));
        }
        const std::string_view local(reinterpret_cast<const char*>(input.data()), got);
        QM_TRY(std::uint64_t data_at,
               detail::local_data_offset({p.local_offset, p.compressed_size}, index, file_size, local));
        const std::uint64_t header = data_at - p.local_offset;

        place = p;
        // With a header of 50 bytes, 1000000 compressed bytes and a full first read of 262144, the
        // buffer holds 262094 data bytes, `left` becomes 737906 and `next` is `data_at` + 262094.
        // The minimum keeps bytes of a following entry out of the input.
        if (header <= got) {
            in_pos = static_cast<std::size_t>(header);
            in_end = static_cast<std::size_t>(std::min<std::uint64_t>(got, header + p.compressed_size));
        } else {
            // The name and extra field reach past what was read, so nothing is buffered and the
            // first refill starts at `data_at`.
            in_pos = in_end = 0;
        }
        left = p.compressed_size - (in_end - in_pos);
        next = data_at + (in_end - in_pos);
        crc = 0;
        produced = 0;
        finished = false;
        zstd_hint = 1;

        switch (static_cast<ZipMethod>(p.method)) {
        case ZipMethod::Stored: break;
        case ZipMethod::Deflate:
            if (!deflate) deflate = std::make_unique<inflate_state>();
            isal_inflate_init(deflate.get());
            deflate->crc_flag = ISAL_GZIP_NO_HDR;  // the CRC-32 a ZIP entry records, kept as it inflates
            break;
        case ZipMethod::Bzip2:
            // libbzip2's state points back to this bz_stream, so it must keep its address while
            // live. It does, as moving a ZipEntryReader hands over the pointer to Impl, not Impl
            // itself.
            bz = bz_stream{};
            if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return reader_error("Memory allocation failure");
            bz_live = true;
            break;
        case ZipMethod::Zstd:
            if (!zstd && !(zstd = ZSTD_createDCtx())) return reader_error("Memory allocation failure");
            // Drops whatever an unfinished entry left in the decoder while its memory is reused.
            ZSTD_DCtx_reset(zstd, ZSTD_reset_session_only);
            break;
        default: return reader_error("unsupported Zip archive: Compression method not supported");
        }
        open = true;
        return {};
    }

    Result<std::size_t> read_stored(std::span<std::byte> out)
    {
        if (in_pos < in_end) {
            std::size_t n = std::min(out.size(), in_end - in_pos);
            std::memcpy(out.data(), input.data() + in_pos, n);
            in_pos += n;
            return n;
        }
        if (left == 0) return std::size_t{0};
        // Past the first read, stored bytes go straight to the caller.
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, out.size()));
        QM_TRY(std::size_t got, pread_some(out.data(), want, next));
        if (got == 0) return reader_error("Premature end of file");
        next += got;
        left -= got;
        return got;
    }

    Result<std::size_t> read_deflate(std::span<std::byte> out)
    {
        inflate_state& s = *deflate;
        // The last output may have come with the end of the stream; this call then answers 0,
        // which sends `read` to `finish`.
        if (s.block_state == ISAL_BLOCK_FINISH) return std::size_t{0};
        s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
        // The inflater counts in 32 bits, so a larger span is filled only in part.
        s.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), UINT32_MAX));
        const std::uint32_t room = s.avail_out;
        for (;;) {
            // Without more input the inflater may still hold output: one call more tells.
            bool input_done = false;
            // On the first call this hands over what `start` buffered, since fill_input returns at
            // once while bytes are unused. Later the inflater must have used up its input before
            // the buffer is overwritten.
            if (s.avail_in == 0) {
                QM_TRY(bool more, fill_input());
                input_done = !more;
                s.next_in = reinterpret_cast<std::uint8_t*>(input.data() + in_pos);
                s.avail_in = static_cast<std::uint32_t>(in_end - in_pos);
            }
            int rc = isal_inflate(&s);
            // Keeps our position in step with the inflater's: with `in_end` at 1000 and 60 bytes
            // unused, `in_pos` is 940.
            in_pos = in_end - s.avail_in;
            if (rc < 0) return reader_error("Compressed data invalid");
            std::size_t got = room - s.avail_out;
            // Zero means the end of the data to `read`, so a call that took input but gave no
            // output goes round again.
            if (got > 0 || s.block_state == ISAL_BLOCK_FINISH) return got;
            if (input_done) return reader_error("Premature end of file");
        }
    }

    Result<std::size_t> read_bzip2(std::span<std::byte> out)
    {
        if (!bz_live) return std::size_t{0};
        bz.next_out = reinterpret_cast<char*>(out.data());
        bz.avail_out = static_cast<unsigned>(std::min<std::size_t>(out.size(), UINT_MAX));
        const unsigned room = bz.avail_out;
        for (;;) {
            bool input_done = false;
            if (bz.avail_in == 0) {
                QM_TRY(bool more, fill_input());
                input_done = !more;
                bz.next_in = reinterpret_cast<char*>(input.data() + in_pos);
                bz.avail_in = static_cast<unsigned>(in_end - in_pos);
            }
            int rc = BZ2_bzDecompress(&bz);
            in_pos = in_end - bz.avail_in;
            if (rc == BZ_MEM_ERROR) return reader_error("Memory allocation failure");
            if (rc != BZ_OK && rc != BZ_STREAM_END) return reader_error("Compressed data invalid");
            std::size_t got = room - bz.avail_out;
            // With the decoder freed, the next call answers 0 from the test at the top.
            if (rc == BZ_STREAM_END) end_bzip2();
            if (got > 0 || rc == BZ_STREAM_END) return got;
            if (input_done) return reader_error("Premature end of file");
        }
    }

    // Frames may follow one another; the data must end where a frame ends.
    Result<std::size_t> read_zstd(std::span<std::byte> out)
    {
        ZSTD_outBuffer output{out.data(), out.size(), 0};
        while (output.pos == 0) {
            if (in_pos == in_end) {
                QM_TRY(bool more, fill_input());
                // With no input left, a frame still open only flushes what it holds.
                if (!more && (place.compressed_size == 0 || zstd_hint == 0)) return std::size_t{0};
            }
            ZSTD_inBuffer in{input.data(), in_end, in_pos};
            // After a completed frame the decoder takes the following input as a new one, so
            // joined frames need no reset.
            std::size_t hint = ZSTD_decompressStream(zstd, &output, &in);
            if (ZSTD_isError(hint)) return reader_error(ZSTD_getErrorName(hint));
            bool progress = output.pos > 0 || in.pos != in_pos;
            in_pos = in.pos;
            zstd_hint = hint;
            // Only a frame cut short, with no input left, stops the decoder.
            if (!progress) return reader_error("Premature end of file");
        }
        return output.pos;
    }

    Result<std::size_t> read(std::span<std::byte> out)
    {
        if (!open) return reader_error("Not a zip archive");
        if (finished || out.empty()) return std::size_t{0};
        Result<std::size_t> got = std::size_t{0};
        switch (static_cast<ZipMethod>(place.method)) {
        case ZipMethod::Stored: got = read_stored(out); break;
        case ZipMethod::Deflate: got = read_deflate(out); break;
        case ZipMethod::Bzip2: got = read_bzip2(out); break;
        // Zstd is what remains here, because `start` opens no entry with a method outside these
        // four.
        default: got = read_zstd(out); break;
        }
        if (!got.ok()) return got;
        if (*got == 0) return finish();
        produced += *got;
        // Tested for each piece, so an entry that unpacks to more than its recorded size stops at
        // the first excess piece instead of running on.
        if (produced > place.size) return reader_error("Zip archive inconsistent");
        if (place.method != static_cast<std::uint16_t>(ZipMethod::Deflate)) crc = crc_update(crc, out.data(), *got);
        return got;
    }

    // Reached once per entry, when the method's routine has no more bytes. Too much output was
    // refused earlier, so the size test here catches too little.
    Result<std::size_t> finish()
    {
        finished = true;
        if (place.method == static_cast<std::uint16_t>(ZipMethod::Deflate)) crc = deflate->crc;
        if (crc != place.crc) return reader_error("Invalid checksum");
        if (produced != place.size) return reader_error("Zip archive inconsistent");
        return std::size_t{0};
    }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// The move operations and the destructor are defaulted here because unique_ptr needs the complete
// Impl to delete it.
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

Result<ZipEntryReader> ZipEntryReader::open_file(const fs::path& archive)
{
    auto impl = std::make_unique<Impl>();
    impl->fd = Fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!impl->fd) return os_error(errno);
    struct stat st {};
    if (::fstat(impl->fd.get(), &st) != 0) return os_error(errno);
    // Linux lets a directory be opened read-only, so it is refused here rather than at the first
    // read.
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    // Taken once; the bounds tests for later entries use this figure, and a file that shrinks
    // afterwards shows up as a premature end.
    impl->file_size = static_cast<std::uint64_t>(st.st_size);
    return ZipEntryReader(std::move(impl));
}

// `index` serves the error texts; the entry is found by `place`.
Result<void> ZipEntryReader::open_entry(const ZipEntryPlace& place, std::uint64_t index)
{
    return m_impl->start(place, index);
}

Result<std::size_t> ZipEntryReader::read(std::span<std::byte> out)
{
    return m_impl->read(out);
}

}  // namespace qm
