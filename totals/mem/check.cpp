/*
 * Checks a memory totals image without changing it. After the size and directory checks, it
 * follows each file's block chain and then the free chain through one shared owner array. Any byte
 * claimed twice, a chain leaving the block area, or a size mismatch stops the check and sets a
 * problem text. On success the result holds each file's data in directory order, the free byte
 * count and the number of bytes no chain owns.
 */
#include "totals/mem/check.h"

#include <algorithm>

#include "totals/common/le.h"

namespace totals::mem {
ImageCheck CheckImage(std::string_view image) {
    ImageCheck c;
    if (image.size() != kWindowBytes) {
        c.problem = "an image of " + std::to_string(image.size()) + " bytes";
        return c;
    }
    // A wrong signature is only recorded, and the check goes on.
    c.signature = image.substr(kSignatureAt, kSignatureBytes) ==
                  std::string_view(kSignature, kSignatureBytes);
    c.directory = DecodeDirectory(image.substr(0, kDirectoryBytes));
    if (!ValidDirectory(c.directory)) {
        c.problem = "a directory that breaks the format";
        return c;
    }
    std::vector<int> owner(kSignatureAt, -1);  // chain owning each byte: 0..8 files, 9 free
    // Walks one chain, marking its blocks; returns its data bytes and block count.
    auto walk = [&](uint32_t first, int who, uint64_t* bytes, uint32_t* blocks,
                    std::string* data) -> bool {
        *bytes = 0;
        *blocks = 0;
        for (uint32_t at = first; at != 0;) {
            // The count is checked before the header, so a chain with more than kMaxBlocks blocks
            // fails here.
            if (++*blocks > kMaxBlocks || !ValidHeaderAt(at)) {
                c.problem = "chain " + std::to_string(who) + " leaves the block area at " +
                            std::to_string(at);
                return false;
            }
            const uint32_t size = GetU32(image, at);
            if (!ValidBlock(at, size)) {
                c.problem = "block " + std::to_string(at) + " of size " + std::to_string(size);
                return false;
            }
            // Every header and data byte is marked for this chain, so a block reached twice, by
            // the same chain or another, fails as an overlap.
            for (uint32_t i = at; i < at + kHeaderBytes + size; ++i) {
                if (owner[i] != -1) {
                    c.problem = "block " + std::to_string(at) + " of chain " + std::to_string(who) +
                                " overlaps chain " + std::to_string(owner[i]);
                    return false;
                }
                owner[i] = who;
            }
            *bytes += size;
            if (data) data->append(image.substr(at + kHeaderBytes, size));
            // The next block's offset is read from 4 bytes into the header, and 0 ends the chain.
            at = GetU32(image, at + 4);
        }
        return true;
    };
    for (int i = 0; i < c.directory.Count(); ++i) {
        const Entry& e = c.directory.files[i];
        uint64_t bytes = 0;
        uint32_t blocks = 0;
        std::string data;
        if (!walk(e.first, i, &bytes, &blocks, &data)) return c;
        // Occupied counts one header per block, so 20 bytes in 2 blocks must occupy 20 + 2 *
        // kHeaderBytes.
        if (bytes != e.size || uint64_t{e.occupied} != e.size + uint64_t{kHeaderBytes} * blocks) {
            c.problem = "file " + std::to_string(i) + " holds " + std::to_string(bytes) +
                        " bytes in " + std::to_string(blocks) + " blocks for size " +
                        std::to_string(e.size) + ", occupied " + std::to_string(e.occupied);
            return c;
        }
        c.data.push_back(std::move(data));
    }
    uint64_t free = 0;
    uint32_t blocks = 0;
    // The free chain is walked last, so it fails if it touches any byte already marked by a file.
    if (!walk(c.directory.freeHead, kMaxFiles, &free, &blocks, nullptr)) return c;
    c.freeBytes = static_cast<uint32_t>(free);
    // Bytes before kBlockArea are left out of the count.
    c.unowned = static_cast<uint32_t>(std::count(owner.begin() + kBlockArea, owner.end(), -1));
    return c;
}

}  // namespace totals::mem
