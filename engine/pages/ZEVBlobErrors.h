// The native error codes of the BLOB storage (pages, page index, manager, cursor and dataset
// streams) with their message texts in the form EABSException formats them. The BLOB units
// raise through these names.
#pragma once

#include "engine/base/ZEVErrorCodes.h"

namespace zev::errors {

// --- BLOB manager -----------------------------------------------------------------------------
inline constexpr TNativeMessage kBlobCacheNotReleased{20150, "Blob cache not released"};
// The text speaks of a nil pointer; the code number identifies the missing cache.
inline constexpr TNativeMessage kBlobCacheMissing{20161, "Pointer is nil"};
// 20162 and 20291 share a text, so only the code tells whether the stream read or the direct read
// failed.
inline constexpr TNativeMessage kCannotReadBlobForStream{20162, "Cannot read BLOB field value"};
inline constexpr TNativeMessage kCannotReadBlobDirect{20291, "Cannot read BLOB field value"};
// Raised for a stream block size of zero.
inline constexpr TNativeMessage kBlobStreamBlockSizeZero{20149,
                                                         "Stream block size = 0 is not allowed"};
// Also raised for a stored value whose pages do not describe a value (damaged pages).
inline constexpr TNativeMessage kInvalidBlobFieldSize{20248, "Invalid blob field size"};

// --- Small BLOB pages -------------------------------------------------------------------------
inline constexpr TNativeMessage kBlobItemNotFound{20171, "Cannot find blob field"};
// 20171 reports an identifier that is not found on a small BLOB page; 20172 reports one that is
// not valid.
inline constexpr TNativeMessage kInvalidBlobItemID{20172, "Invalid blob field ID"};
// The five %d arguments, in order: the BLOB count, offset, size, page data size and size in the
// BLOB page index.
inline constexpr TNativeMessage kBlobPageFull{
    20290,
    "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, "
    "SizeInBlobPageIndex=%d"};

// --- BLOB page index --------------------------------------------------------------------------
inline constexpr TNativeMessage kBlobPageIndexPageFull{
    20106, "Cannot add data item to page. Page is full"};
// 20110 and 20111 share a text; the code separates a delete from a dropped index from a page
// absent from the index.
inline constexpr TNativeMessage kDeleteFromDroppedBlobPageIndex{20110, "Invalid page number"};
inline constexpr TNativeMessage kBlobPageNotInIndex{20111, "Invalid page number"};
// An empty page in the BLOB page index.
inline constexpr TNativeMessage kBlobPageIndexPageEmpty{20112, "Index error: page is empty"};
inline constexpr TNativeMessage kAddToDroppedBlobPageIndex{20118,
                                                           "Index error: invalid page number"};

// --- Cursor and dataset streams ---------------------------------------------------------------
inline constexpr TNativeMessage kBlobStreamOnReadOnlyDataSet{10106, "Dataset is in read only mode"};
// 10106 and 10107 share a text; the code shows whether an existing stream or a new one was
// refused.
inline constexpr TNativeMessage kCreateBlobStreamOnReadOnlyDataSet{10107,
                                                                   "Dataset is in read only mode"};
// Several codes share this text; each names a different missing object (cursor, stream list or
// entry) and the step (open, close or clear) that found it gone.
inline constexpr TNativeMessage kBlobStreamWithoutCursor{10108, "Nil pointer occured"};
// %d arguments in order: the field number, then the field count.
inline constexpr TNativeMessage kInvalidBlobFieldNo{
    10110, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TNativeMessage kBlobStreamNotEditing{10111, "Dataset not in edit or insert mode"};
inline constexpr TNativeMessage kBlobStreamListMissing{10113, "Nil pointer occured"};
inline constexpr TNativeMessage kBlobStreamEntryMissing{10114, "Nil pointer occured"};
// %d is the field number and %s the field name.
inline constexpr TNativeMessage kBlobFieldAlreadyOpened{
    10115, "BLOB field already opened. FieldNo = %d, FieldName = %s"};
inline constexpr TNativeMessage kWriteToReadOnlyBlobStream{10115,
                                                           "Cannot write to read only stream"};
// The size change of a read-only stream, kept apart from the write by its code.
inline constexpr TNativeMessage kSetSizeOfReadOnlyBlobStream{10116,
                                                             "Cannot write to read only stream"};
// Same arguments as 10110, raised when the stream is closed.
inline constexpr TNativeMessage kInvalidBlobFieldNoAtClose{
    10118, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TNativeMessage kBlobStreamListMissingAtClose{10119, "Nil pointer occured"};
inline constexpr TNativeMessage kBlobStreamEntryMissingAtClose{10120, "Nil pointer occured"};
inline constexpr TNativeMessage kBlobStreamEntryMissingAtClear{10121, "Nil pointer occured"};

}  // namespace zev::errors
