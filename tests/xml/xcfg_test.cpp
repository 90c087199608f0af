/*
 * Tests the xcfg loader, which reads an XML file into a tree of XcfgNode records linked through
 * first_child and next, and the look-ups that run over that tree. The fixture makes a fresh
 * temporary folder for each test, writes the given content to a file there and loads it into its
 * one XcfgDocument. TearDown releases the document and removes the folder, so a test may release
 * and load again as often as it likes. The cases cover the result codes, the tree's shape, text
 * trimming, the 128-byte cut of names and values, the 1024-byte read boundary, the path and
 * attribute look-ups, and the release of very deep or wide files.
 */
#include "xml/xcfg.h"

#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

class XcfgTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so after the call pattern holds the name of
    // the folder it created; on failure the assertion ends SetUp before folder_ is set.
    char pattern[] = "/tmp/xcfg_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // Releases whatever the test left loaded before the folder and its files are removed.
    xcfg_release(&document_);
    std::filesystem::remove_all(folder_);
  }

  std::string write(const std::string& content, const std::string& name = "config.xml") {
    const std::string path = folder_ + "/" + name;
    // Binary mode writes the bytes unchanged, and the temporary stream closes at the end of this
    // statement, so the file is complete before xcfg_load opens it.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Returns xcfg_load's result unchanged, so tests compare it with 0, -1 or an error number.
  int load(const std::string& content) { return xcfg_load(&document_, write(content).c_str()); }

  // Descends one or two child levels through xcfg_find_path with a count of 1 or 2. A failed
  // look-up is recorded as a test failure naming the path, and the node it returns is whatever
  // xcfg_find_path left in found.
  XcfgNode* path(XcfgNode* from, const char* a, const char* b = nullptr) {
    XcfgNode* found = nullptr;
    if (b) {
      EXPECT_EQ(xcfg_find_path(&found, from, 2, a, b), 0) << a << "/" << b;
    } else {
      EXPECT_EQ(xcfg_find_path(&found, from, 1, a), 0) << a;
    }
    return found;
  }

  std::string folder_;
  // Starts with magic 0 and no root; each load sets magic to XCFG_MAGIC, even when the load fails.
  XcfgDocument document_ = {0, nullptr};
};

TEST_F(XcfgTest, LoadResults) {
  struct Case {
    const char* content;
    int result;
    bool has_root;
  };
  // has_root shows whether a tree survives the load. A failure after the first element was built
  // keeps the part built so far, which is why each iteration releases before the next load.
  const Case cases[] = {
      {"", -1, false},
      {"<r/>", 0, true},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r a=\"1\">t</r>\n", 0, true},
      {"<r/><s/>", -1, true},  // a second top-level element: the tree so far stays
      {"<r><a></r>", -1, true},
      {"<r a=\"1\" a=\"2\"/>", -1, false},
      {"not xml", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(load(c.content), c.result);
    EXPECT_EQ(document_.magic, XCFG_MAGIC);
    EXPECT_EQ(document_.root != nullptr, c.has_root);
    // The release must reset root to null; the next case's has_root check depends on it.
    xcfg_release(&document_);
    EXPECT_EQ(document_.root, nullptr);
  }
}

TEST_F(XcfgTest, OpenAndReadFailuresGiveTheErrorNumber) {
  // A failed open returns errno itself (ENOENT here) and builds no tree.
  EXPECT_EQ(xcfg_load(&document_, (folder_ + "/missing.xml").c_str()), ENOENT);
  EXPECT_EQ(document_.root, nullptr);
  // A folder opens for reading but cannot be read.
  EXPECT_EQ(xcfg_load(&document_, folder_.c_str()), EISDIR);
  EXPECT_EQ(document_.root, nullptr);
}

TEST_F(XcfgTest, TreeLinksChildrenAndSiblings) {
  ASSERT_EQ(load("<r><a/><b><c/><d><e/></d></b><f/></r>"), 0);
  XcfgNode* r = document_.root;
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->name, "r");
  EXPECT_EQ(r->magic, XCFG_MAGIC);
  EXPECT_EQ(r->next, nullptr);
  XcfgNode* a = r->first_child;
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name, "a");
  ASSERT_NE(a->next, nullptr);
  XcfgNode* b = a->next;
  EXPECT_STREQ(b->name, "b");
  EXPECT_STREQ(b->first_child->name, "c");
  EXPECT_STREQ(b->first_child->next->name, "d");
  EXPECT_STREQ(b->first_child->next->first_child->name, "e");
  EXPECT_EQ(b->first_child->next->next, nullptr);
  ASSERT_NE(b->next, nullptr);
  EXPECT_STREQ(b->next->name, "f");
  EXPECT_EQ(b->next->next, nullptr);
  EXPECT_EQ(a->attribute_count, 0);
  // An element without attributes still gets a non-null array with a count of 0.
  EXPECT_NE(a->attributes, nullptr);  // an empty array, not a failure
}

TEST_F(XcfgTest, TextKeepsTheLastNonBlankPieceTrimmed) {
  struct Case {
    const char* content;
    const char* a_text;
    const char* b_text;
  };
  // Only the last non-blank piece of text is kept, trimmed of spaces, tabs and newlines. Example:
  // "\n  first line\n  second line  \n" keeps "second line". A reference splits the text, so "one
  // &amp; two" keeps only "two". A blank piece after a child's end tag gives that child an empty
  // string rather than null.
  const Case cases[] = {
      {"<a>  plain\t</a>", "plain", nullptr},
      {"<a>x<b/>y</a>", "x", "y"},  // text after a child's end tag goes to the child
      {"<a>\n  first line\n  second line  \n</a>", "second line", nullptr},
      {"<a>one &amp; two</a>", "two", nullptr},
      {"<a>x&#13;</a>", "\r", nullptr},  // a carriage return is no blank
      {"<a>x&#13;\n \t</a>", "\r", nullptr},
      {"<a>keep<b/> \n </a>", "keep", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // Wrapping in <r> makes a a child of the root, so path can find it.
    ASSERT_EQ(load(std::string("<r>") + c.content + "</r>"), 0);
    XcfgNode* a = path(document_.root, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->text, c.a_text);
    if (c.b_text) {
      EXPECT_STREQ(path(a, "b")->text, c.b_text);
    }
    xcfg_release(&document_);
  }
}

TEST_F(XcfgTest, LongNamesValuesAndTextsKeep128Bytes) {
  const std::string long_name(200, 'n');
  const std::string long_value(200, 'v');
  const std::string long_text(200, 't');
  // Each of these is 200 bytes, so every stored copy must be exactly the first 128.
  ASSERT_EQ(load("<r><" + long_name + " " + long_name + "=\"" + long_value + "\">" + long_text +
                 "</" + long_name + "></r>"),
            0);
  XcfgNode* node = document_.root->first_child;
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(std::string(node->name), long_name.substr(0, 128));
  EXPECT_EQ(std::string(node->text), long_text.substr(0, 128));
  ASSERT_EQ(node->attribute_count, 1);
  EXPECT_EQ(std::string(node->attributes[0].name), long_name.substr(0, 128));
  EXPECT_EQ(std::string(node->attributes[0].value), long_value.substr(0, 128));
  EXPECT_EQ(node->attributes[0].magic, XCFG_MAGIC);
  // Look-ups compare the stored 128 bytes.
  XcfgNode* found = nullptr;
  EXPECT_EQ(xcfg_find_path(&found, document_.root, 1, long_name.substr(0, 128).c_str()), 0);
  // The look-up compares the whole search string, so the 200-byte name no longer matches its
  // 128-byte stored copy.
  EXPECT_EQ(xcfg_find_path(&found, document_.root, 1, long_name.c_str()), XCFG_ERR_NOT_FOUND);
}

// Each read takes 1024 bytes: a file of exactly that size ends with an empty final read, and a
// text that the read boundary cuts keeps only its part from the second read.
TEST_F(XcfgTest, ReadBoundaryOf1024Bytes) {
  const std::string head = "<r><a>";
  const std::string tail = "</a></r>";
  // head is 6 bytes and tail 8, so 1010 x's make the file exactly 1024 bytes; the text is then cut
  // to 128.
  std::string exact = head + std::string(1024 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), 1024u);
  ASSERT_EQ(load(exact), 0);
  EXPECT_EQ(strlen(path(document_.root, "a")->text), 128u);
  xcfg_release(&document_);

  // 3 + 1013 spaces put "<a>" at 1016 and "hello" at 1019 to 1023, the last five bytes of the
  // first read; "world" arrives in the second read and is all the text that is kept.
  std::string padded = "<r>" + std::string(1024 - 3 - 3 - 5, ' ') + "<a>hello" + "world</a></r>";
  ASSERT_EQ(padded.substr(1019, 5), "hello");
  ASSERT_EQ(load(padded), 0);
  EXPECT_STREQ(path(document_.root, "a")->text, "world");
}

TEST_F(XcfgTest, CheckRoot) {
  // Before any load the document has no root, which gives its own code.
  EXPECT_EQ(xcfg_check_root(&document_, "mappings"), XCFG_ERR_NO_ROOT);
  ASSERT_EQ(load("<mappings/>"), 0);
  EXPECT_EQ(xcfg_check_root(&document_, "mappings"), 0);
  EXPECT_EQ(xcfg_check_root(&document_, "Mappings"), XCFG_ERR_ROOT_MISMATCH);
  // The comparison is exact and case-sensitive: a different case or a shorter name does not match.
  EXPECT_EQ(xcfg_check_root(&document_, "mapping"), XCFG_ERR_ROOT_MISMATCH);
  xcfg_release(&document_);

  const std::string name(128, 'm');
  ASSERT_EQ(load("<" + name + "/>"), 0);
  // With a root name of 128 bytes only the first 128 bytes of the expected name are compared, so
  // the added suffix still matches.
  EXPECT_EQ(xcfg_check_root(&document_, (name + "extra").c_str()), 0);
}

TEST_F(XcfgTest, FindPath) {
  ASSERT_EQ(load("<r><a><x/></a><b><x><y/></x></b><b/></r>"), 0);
  XcfgNode* r = document_.root;
  // found starts non-null so that the misses below show that a failed look-up writes null into it.
  XcfgNode* found = r;
  EXPECT_EQ(xcfg_find_path(&found, r, 0, "r"), 0);  // count 0 can find the start node itself
  EXPECT_EQ(found, r);
  EXPECT_EQ(xcfg_find_path(&found, r, 1, "r"), XCFG_ERR_NOT_FOUND);  // count 1: children only
  EXPECT_EQ(found, nullptr);
  // With a count of 0 the search tests the start node and then its following siblings.
  EXPECT_EQ(xcfg_find_path(&found, r->first_child, 0, "b"), 0);  // along the siblings
  EXPECT_EQ(found, r->first_child->next);
  EXPECT_EQ(xcfg_find_path(&found, r, 2, "b", "x"), 0);
  EXPECT_EQ(found, r->first_child->next->first_child);
  EXPECT_EQ(xcfg_find_path(&found, r, 3, "b", "x", "y"), 0);
  EXPECT_STREQ(found->name, "y");
  EXPECT_EQ(xcfg_find_path(&found, r, 2, "a", "y"), XCFG_ERR_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
  // A negative count or a null start node finds nothing.
  EXPECT_EQ(xcfg_find_path(&found, r, -1, "a"), XCFG_ERR_NOT_FOUND);
  EXPECT_EQ(xcfg_find_path(&found, nullptr, 1, "a"), XCFG_ERR_NOT_FOUND);
  EXPECT_EQ(xcfg_find_path(&found, nullptr, 0, "a"), XCFG_ERR_NOT_FOUND);
  EXPECT_EQ(xcfg_find_path(&found, r, 1, "A"), XCFG_ERR_NOT_FOUND);  // case counts
}

TEST_F(XcfgTest, AttributesAndReadValue) {
  const std::string v128(128, 'q');
  ASSERT_EQ(load("<r><e first=\"1\" empty=\"\" five=\"abcde\" full=\"" + v128 +
                 "\" first=\"dup\">text</e></r>"),
            -1);  // a repeated attribute is not well-formed
  xcfg_release(&document_);
  ASSERT_EQ(load("<r><e first=\"1\" empty=\"\" five=\"abcde\" full=\"" + v128 + "\">text</e></r>"),
            0);
  XcfgNode* e = path(document_.root, "e");
  ASSERT_NE(e, nullptr);
  // value starts non-null so the miss below shows that it is reset to null.
  const char* value = "untouched";
  EXPECT_EQ(xcfg_find_attribute(e, "empty", &value), 0);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(xcfg_find_attribute(e, "missing", &value), XCFG_ERR_NOT_FOUND);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(xcfg_find_attribute(e, "FIRST", &value), XCFG_ERR_NOT_FOUND);

  char out[130];
  // out is two bytes longer than the size passed and filled with '#', so out[128] shows whether
  // read_value writes past that size.
  memset(out, '#', sizeof out);
  EXPECT_EQ(xcfg_read_value(e, "full", out, 128), 0);
  EXPECT_EQ(std::string(out, 128), v128);
  EXPECT_EQ(out[128], '#');  // no terminator written

  memset(out, '#', sizeof out);
  EXPECT_EQ(xcfg_read_value(e, "five", out, 128), 0);
  EXPECT_STREQ(out, "abcde");
  // A shorter value is followed by zeros up to the size passed: "abcde" leaves 123 zero bytes.
  EXPECT_EQ(std::string(out + 5, 123), std::string(123, '\0'));
  EXPECT_EQ(out[128], '#');

  memset(out, '#', sizeof out);
  EXPECT_EQ(xcfg_read_value(e, "missing", out, 128), XCFG_ERR_NOT_FOUND);
  // A miss leaves the buffer untouched.
  EXPECT_EQ(out[0], '#');
  EXPECT_EQ(xcfg_read_value(e, "empty", out, 16), 0);
  EXPECT_STREQ(out, "");
  // A null attribute name reads the element's text instead.
  EXPECT_EQ(xcfg_read_value(e, nullptr, out, 16), 0);
  EXPECT_STREQ(out, "text");
}

// The release walks the tree without recursing: a deep file is freed on a thread whose stack is
// far smaller than one frame per level would need.
TEST_F(XcfgTest, DeepFileIsReleasedOnASmallStack) {
  // Each level adds one first_child link, so the loop below must count exactly 50000 levels.
  const int depth = 50000;
  std::string deep;
  for (int i = 0; i < depth; ++i) deep += "<d>";
  for (int i = 0; i < depth; ++i) deep += "</d>";
  ASSERT_EQ(load(deep), 0);
  int levels = 0;
  for (XcfgNode* n = document_.root; n; n = n->first_child) ++levels;
  ASSERT_EQ(levels, depth);

  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // 256 * 1024 = 262144 bytes is about 5 bytes per level for 50000 levels, far too little for one
  // stack frame per level.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  auto release = [](void* document) -> void* {
    xcfg_release(static_cast<XcfgDocument*>(document));
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, release, &document_), 0);
  // Joining before the check below makes the thread's write to document_.root visible here.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(document_.root, nullptr);
}

TEST_F(XcfgTest, WideFileKeepsEverySibling) {
  std::string wide = "<r>";
  // Each sibling carries its own position as attribute i, so the walk below can check both the
  // order and the count.
  for (int i = 0; i < 20000; ++i) wide += "<e i=\"" + std::to_string(i) + "\"/>";
  wide += "</r>";
  ASSERT_EQ(load(wide), 0);
  int count = 0;
  for (XcfgNode* n = document_.root->first_child; n; n = n->next) {
    EXPECT_EQ(std::string(n->attributes[0].value), std::to_string(count));
    ++count;
  }
  EXPECT_EQ(count, 20000);
}

TEST_F(XcfgTest, HugeAttributeValueIsCut) {
  const std::string huge(1 << 20, 'h');
  ASSERT_EQ(load("<r v=\"" + huge + "\"/>"), 0);
  // A 1 MiB value (1 << 20 bytes) keeps only its first 128 bytes.
  EXPECT_EQ(strlen(document_.root->attributes[0].value), 128u);
}

}  // namespace
