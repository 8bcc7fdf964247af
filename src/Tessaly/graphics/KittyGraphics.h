#pragma once
// The Kitty graphics commands of one terminal: chunked transmissions,
// transmit, put, query and delete, replies, the image store with its
// budget, placements at the cursor and placements relative to a parent.
// The terminal owns one and hands it every APC string that starts with G.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Tessaly/graphics/KittyGraphicsControl.h"
#include "Tessaly/graphics/KittyGraphicsHost.h"
#include "Tessaly/graphics/KittyGraphicsPayload.h"
#include "Tessaly/graphics/KittyGraphicsState.h"

namespace Tessaly {

class Buffer;

class KittyGraphics {
public:
    // A chunked transmission may collect at most this much base64 text (the
    // encoding of the largest payload, with room for padding).
    static constexpr int64_t defaultMaximumPendingBytes = kKittyMaxDataBytes / 3 * 4 + 4096;
    void setMaximumPendingBytes(int64_t bytes) { maximumPendingBytes_ = bytes; }

    explicit KittyGraphics(KittyGraphicsHost& host) : host_(host) {}

    KittyGraphicsState& state() { return state_; }
    const KittyGraphicsState& state() const { return state_; }
    // Set only while one image is handed to the view.
    const std::optional<KittyPlacementContext>& kittyPlacementContext() const { return placementContext_; }

    // Entry: the APC data after the leading G.
    void handleKittyGraphics(std::span<const uint8_t> data);
    void processKittyGraphics(const KittyGraphicsControl& control, std::span<const uint8_t> base64Payload);

    // Store.
    std::optional<KittyGraphicsImage> updateKittyImageAccess(uint32_t imageId);
    std::set<uint32_t> collectUsedKittyImageIds();
    void cleanupUnusedKittyImages();
    void enforceKittyImageCacheLimit();
    // Images that no Kitty placement made (Sixel, inline files) keep their
    // bitmaps in strips on their lines. Before one of `incomingBytes`
    // arrives, the oldest lines give theirs up until it fits within limit.
    void makeRoomForLineImage(int64_t incomingBytes, int64_t limit);
    void removeKittyImageNumbers(uint32_t imageId);
    void storeKittyImage(KittyGraphicsPayload payload, uint32_t imageId, std::optional<uint32_t> imageNumber);

    // Delete selectors.
    void deletePlacementsVisibleOnScreen();
    void deletePlacementsByImageId(uint32_t imageId, std::optional<uint32_t> placementId);
    void deletePlacementsAtCell(int64_t col, int64_t row, std::optional<int64_t> zIndex);
    void deletePlacementsInColumn(int64_t x);
    void deletePlacementsInRow(int64_t y);
    void deletePlacementsWithZIndex(int64_t z);
    void deletePlacementsByImageIdRange(uint32_t minId, uint32_t maxId);

    void removeKittyPlacement(uint32_t imageId, uint32_t placementId);
    using PiecePredicate = std::function<bool(const KittyPieceValues&)>;
    using RecordPredicate = std::function<bool(const KittyPlacementRecord&)>;
    std::set<KittyPlacementKey> removeKittyPlacements(Buffer& buffer, int64_t lineStart, int64_t lineEnd,
                                                      const PiecePredicate& predicate);
    std::set<KittyPlacementKey> removePlacementRecords(const RecordPredicate& predicate);
    std::set<KittyPlacementKey> removeKittyPlacementsByKey(const std::set<KittyPlacementKey>& keys);

    // Reset, erase display (mode 2), alternate screen switches.
    void clearAllKittyImages();
    void clearKittyImages(Buffer& buffer, bool isAlternateBuffer);

    // Relative placements.
    struct Place {
        int64_t row = 0;
        int64_t col = 0;
        bool operator==(const Place&) const = default;
    };
    struct Origin {
        std::optional<int64_t> col;
        std::optional<int64_t> row;
        bool isRelative = false;
        std::optional<std::string> errorMessage;
    };
    std::map<KittyPlacementKey, Place> collectKittyPlacementPositions(Buffer& buffer);
    std::optional<Place> resolveKittyPlacementPosition(const KittyPlacementKey& key,
                                                       const std::map<KittyPlacementKey, Place>& positions,
                                                       std::map<KittyPlacementKey, Place>& resolved,
                                                       std::set<KittyPlacementKey>& visiting);
    Origin resolveKittyPlacementOrigin(const KittyGraphicsControl& control);
    void updateKittyRelativePlacementsForCurrentBuffer();
    void moveKittyPlacementImages(Buffer& buffer, const KittyPlacementKey& key, int64_t deltaRow, int64_t newTopRow,
                                  int64_t newLeftCol);
    // Called at the end of every scroll of the current buffer: with no
    // placement there is nothing to follow (the common case, kept inline).
    void scrolled() {
        if (state_.placementsByKey.empty()) {
            normalSerial_ = altSerial_ = 0;
            return;
        }
        scrolledWithPlacements();
    }
    // Records follow their lines when the ring drops lines from its start
    // (a full scroll-back, erased history): a step per record, not per line.
    void followRingShifts();
    // The lines of ring indexes first...last moved by delta (a scroll inside
    // margins); the records on them follow. Called before the move.
    void linesMoved(Buffer& buffer, int64_t first, int64_t last, int64_t delta);
    const KittyPlacementRecord* recordOf(const KittyPieceValues& values) const;

private:
    void scrolledWithPlacements();
    void handleKittyTransmit(const KittyGraphicsControl& control, std::span<const uint8_t> base64Payload,
                             bool display);
    void handleKittyTransmitPayload(const KittyGraphicsControl& control, KittyGraphicsPayload payload, bool display);
    void handleKittyPut(const KittyGraphicsControl& control);
    void handleKittyDelete(const KittyGraphicsControl& control);
    bool displayKittyImage(const KittyGraphicsPayload& payload, const KittyGraphicsControl& control,
                           std::optional<uint32_t> imageId, std::optional<uint32_t> imageNumber);
    void sendKittyOk(const KittyGraphicsControl& control, std::optional<uint32_t> imageId,
                     std::optional<uint32_t> imageNumber, std::optional<uint32_t> placementId);
    void sendKittyError(const KittyGraphicsControl& control, const std::string& message);
    void sendReply(const KittyGraphicsControl& control, const std::string& text);

    uint32_t handOutImageId();
    uint32_t handOutPlacementId(uint32_t imageId);
    void dropImage(uint32_t imageId);
    bool isAlternateCurrent();
    // Bytes of the pieces whose image the store no longer holds.
    int64_t orphanPieceBytes();
    // Removes such pieces, oldest lines first, until the budget holds.
    void removeOrphanPieces(int64_t limit);
    struct Scan {
        Buffer* buffer;
        int64_t lineStart;
        int64_t lineEnd;  // exclusive
    };
    void runSelector(const std::vector<Scan>& scans, const PiecePredicate& piece, const RecordPredicate& record);
    // What lies on one line of the current buffer: the keys of the strips
    // whose record passes, and the strips without a record that pass with
    // the rest of their placement. Such strips keep the ring index of their
    // first line as it was when they were placed; their lines tell where
    // they are now.
    struct StripsAt {
        std::set<const KittyPieceValues*> strips;
        std::set<KittyPlacementKey> keys;
    };
    StripsAt stripsAt(int64_t ring, const PiecePredicate& strip, const RecordPredicate& record);
    // Deletes the placements on one line of the current buffer that match
    // by z-index, first column and width: by their record or a strip on the
    // line, and those without a record by their strips.
    using LineMatch = std::function<bool(int64_t zIndex, int64_t left, int64_t width)>;
    void deletePlacementsOnLine(int64_t ring, const LineMatch& matches);
    std::vector<Scan> allLinesOfBoth();
    std::vector<Scan> allLinesOfCurrent();

    KittyGraphicsHost& host_;
    KittyGraphicsState state_;
    std::optional<KittyPlacementContext> placementContext_;
    int64_t maximumPendingBytes_ = defaultMaximumPendingBytes;
    // What each ring had dropped when the records were last in line.
    uint64_t normalDropped_ = 0;
    uint64_t altDropped_ = 0;
    uint64_t normalSerial_ = 0;
    uint64_t altSerial_ = 0;
};

}  // namespace Tessaly
