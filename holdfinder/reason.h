// Why holdfinder cannot vouch for a complete answer: the one error vocabulary of
// the program, printed as "x <text>" before it exits with status 2.
#pragma once

namespace holdfinder {

// Scan functions return one of these at the first thing they cannot settle, and `none` when
// nothing stopped them, so callers compare with `none` and pass anything else up. A new value
// needs a case in reasonText too, or it would print as an empty text.
enum class Reason {
  none,
  processListUnreadable,
  processListDoesNotFit,
  outOfMemory,
  ownerUnreadable,
  workingFolderUnreadable,
  workingFolderWithoutIdentity,
  // Exactly one of device and inode is zero. A root with both zero is accepted as simply unknown,
  // unlike a working folder, which needs both numbers.
  rootHalfKnown,
  descriptorListUnreadable,
  // Covers more than the descriptor list itself: the scan also answers this when its fixed tables
  // of separate threads or of remembered descriptors are full.
  descriptorListDoesNotFit,
  descriptorWithoutIdentity,
  descriptorUnreadable,
  tooManyUnreadableDescriptors,
  firstMappedFileUnreadable,
  mappedFilesUnreadable,
  mappedFileHalfKnown,
  mappedFilesDoNotAdvance,
  mappedFilesDoNotEnd,
  witnessContextUnavailable,
  witnessControlUnavailable,
  witnessUnavailable,
  witnessTargetUnavailable,
  witnessPathUnavailable,
  witnessFileUnavailable,
  witnessBytesDiffer,
  witnessFileChanged,
  witnessSetupFailed,
  witnessStartFailed,
};

// The texts are literals that live as long as the program, so the pointer may be kept. The tests
// compare them word for word, so rewording one changes the output format.
inline const char* reasonText(Reason reason) {
  switch (reason) {
    case Reason::none: return "";
    case Reason::processListUnreadable: return "process list unreadable";
    case Reason::processListDoesNotFit: return "process list does not fit";
    case Reason::outOfMemory: return "out of memory";
    case Reason::ownerUnreadable: return "owner unreadable";
    case Reason::workingFolderUnreadable: return "working folder unreadable";
    case Reason::workingFolderWithoutIdentity: return "working folder without identity";
    case Reason::rootHalfKnown: return "root half known";
    case Reason::descriptorListUnreadable: return "descriptor list unreadable";
    case Reason::descriptorListDoesNotFit: return "descriptor list does not fit";
    case Reason::descriptorWithoutIdentity: return "descriptor without identity";
    case Reason::descriptorUnreadable: return "descriptor unreadable";
    case Reason::tooManyUnreadableDescriptors: return "too many unreadable descriptors";
    case Reason::firstMappedFileUnreadable: return "first mapped file unreadable";
    case Reason::mappedFilesUnreadable: return "mapped files unreadable";
    case Reason::mappedFileHalfKnown: return "mapped file half known";
    case Reason::mappedFilesDoNotAdvance: return "mapped files do not advance";
    case Reason::mappedFilesDoNotEnd: return "mapped files do not end";
    case Reason::witnessContextUnavailable: return "witness context unavailable";
    case Reason::witnessControlUnavailable: return "witness control unavailable";
    case Reason::witnessUnavailable: return "witness unavailable";
    case Reason::witnessTargetUnavailable: return "witness target unavailable";
    case Reason::witnessPathUnavailable: return "witness path unavailable";
    case Reason::witnessFileUnavailable: return "witness file unavailable";
    case Reason::witnessBytesDiffer: return "witness bytes differ";
    case Reason::witnessFileChanged: return "witness file changed";
    case Reason::witnessSetupFailed: return "witness setup failed";
    case Reason::witnessStartFailed: return "witness start failed";
  }
  // Reached only by a number that is no enumerator, such as one cast from an integer; without it
  // the function would end with no value, which is undefined.
  return "";
}

}  // namespace holdfinder
