// The XML reader: cache file bytes, the dialect's text rules, when the cache
// is rebuilt, encodings, and damaged or unwritable caches.

#include "gamedata/KvXmlDoc.h"

#include "core/KvString.h"
#include "gamedata/KvTestGame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using kvtest::TempGame;
using kvtest::Utf16;
using kvtest::Utf8;

std::vector<std::string> traces;

void CaptureTrace(const char16_t* text) {
    traces.push_back(Utf8(text));
}

int RebuildCount() {
    int n = 0;
    for (const std::string& line : traces) {
        n += line.rfind("Rebuilding XML binary: ", 0) == 0 ? 1 : 0;
    }
    return n;
}

// The expected bytes of a cache file: header and node words, then the string area.
std::vector<u8> CacheBytes(const std::vector<u32>& words, const std::u16string& strings) {
    std::vector<u8> bytes(words.size() * 4 + strings.size() * 2);
    std::memcpy(bytes.data(), words.data(), words.size() * 4);
    std::memcpy(bytes.data() + words.size() * 4, strings.data(), strings.size() * 2);
    return bytes;
}

class XmlTest : public kvtest::PoolFixture {
protected:
    TempGame game;
    KvXmlDoc doc{};
    KvDebugOutputHook previousHook = nullptr;

    void SetUp() override {
        PoolFixture::SetUp();
        traces.clear();
        previousHook = SetDebugOutputHook(CaptureTrace);
        KvXmlDoc::SetIntermediateFolder(game.fs.baseFolder);
    }
    void TearDown() override {
        SetDebugOutputHook(previousHook);
        KvXmlDoc::SetIntermediateFolder(u"");
        PoolFixture::TearDown();
    }
    // Loads .\name; the root, or null when the file could not be read.
    const KvXmlNode* Load(const char* name) {
        const bool read = KvXmlDoc::Load(&doc, &game.fs, Utf16(name).c_str());
        ExpectHighEndOnlyImage();
        return read ? KvXmlDoc::Root(&doc) : nullptr;
    }
    // While a document is loaded, the image is the only used block.
    void ExpectHighEndOnlyImage() {
        const KvHeapBlock* first = reinterpret_cast<const KvHeapBlock*>(pool.highCursor);
        EXPECT_EQ(first->data, doc.cacheImage);
        for (const KvHeapBlock* block = first->next; block != nullptr; block = block->next) {
            EXPECT_EQ(block->size, 0u);
        }
        EXPECT_EQ(pool.lowCursor, pool.base);
        EXPECT_EQ(doc.text, nullptr);
        EXPECT_EQ(doc.nodeArea, nullptr);
    }
    void Free() {
        KvXmlDoc::Free(&doc);
        ExpectPoolEmpty();
    }
};

std::string Name(const KvXmlNode* node) {
    return node != nullptr ? Utf8(node->name) : std::string("<null>");
}

// Names of a node's children in order, through the child-by-index walk.
std::vector<std::string> ChildNames(const KvXmlNode* node) {
    std::vector<std::string> names;
    for (u32 i = 0; const KvXmlNode* child = KvXmlNode::ChildAt(node, i); ++i) {
        names.push_back(Name(child));
    }
    return names;
}

// ---- Cache file bytes ----

TEST_F(XmlTest, SmallDocumentGivesTheNinetyByteCache) {
    game.WriteUtf16("a.xml", "<a revision=\"3\" x=\"1\">hi</a>");
    ASSERT_NE(Load(".\\a.xml"), nullptr);
    Free();
    // Header {revision, 12, 12 + 36}; the node {next, child, name "a", text "hi", 2 pairs};
    // the strings in interning order: name, empty text, attribute names and values, text.
    const std::vector<u8> expected = CacheBytes({3, 12, 48, 0, 0, 0, 18, 2, 3, 12, 14, 16},
                                                std::u16string(u"a\0\0revision\0" u"3\0x\0" u"1\0hi\0", 21));
    EXPECT_EQ(expected.size(), 90u);
    EXPECT_EQ(game.ReadBytes("intermediate/a.xmlbin"), expected);
}

TEST_F(XmlTest, NestedDocumentCacheLinksChildrenAndSiblings) {
    game.WriteUtf16("levels/n.xml", "<r revision=\"1\">\r\n  <a k=\"v\" />\r\n  <b>t</b>\r\n</r>\r\n");
    ASSERT_NE(Load(".\\levels\\n.xml"), nullptr);
    Free();
    // r at 0 (28 bytes, child a), a at 28 (28 bytes, next b), b at 56 (20 bytes).
    const std::vector<u8> expected = CacheBytes(
        {1, 12, 88,                  //
         0, 28, 0, 2, 1, 3, 12,      // r: strings "r" 0, "" 2, "revision" 3, "1" 12
         56, 0, 14, 2, 1, 16, 18,    // a: "a" 14, "k" 16, "v" 18
         0, 0, 20, 22, 0},           // b: "b" 20, "t" 22
        std::u16string(u"r\0\0revision\0" u"1\0a\0k\0v\0b\0t\0", 24));
    EXPECT_EQ(game.ReadBytes("intermediate/levels_n.xmlbin"), expected);
}

TEST_F(XmlTest, LoadedTreeIsTheRelocatedImage) {
    game.WriteUtf16("a.xml", "<a revision=\"3\" x=\"1\">hi</a>");
    const KvXmlNode* root = Load(".\\a.xml");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(doc.cacheImage->revision, 3u);
    EXPECT_EQ(reinterpret_cast<const u8*>(root), reinterpret_cast<const u8*>(doc.cacheImage) + 12);
    EXPECT_EQ(reinterpret_cast<const u8*>(doc.cacheImage->strings), reinterpret_cast<const u8*>(doc.cacheImage) + 48);
    EXPECT_EQ(root->next, nullptr);
    EXPECT_EQ(root->child, nullptr);
    EXPECT_EQ(root->name, doc.cacheImage->strings);
    EXPECT_EQ(Utf8(root->text), "hi");
    ASSERT_EQ(root->attributeCount, 2u);
    EXPECT_EQ(Utf8(KvXmlNode::Attributes(root)[1].name), "x");
    Free();
}

// ---- The dialect ----

struct TextCase {
    const char* body;        // inside <r revision="1">...</r>
    const char* path;        // child names from the root, '/' separated; "" = the root
    const char* text;        // expected element text
};

const TextCase kTextCases[] = {
    {"<a x=\"1\" y = \"2\">hi &amp; bye</a>", "a", "hi & bye"},
    {"<a>one\r\n  two\n\tthree</a>", "a", "one  twothree"},           // raw breaks and tabs vanish, blanks stay
    {"<a>  \r\n\t  </a>", "a", ""},                                   // only blanks: no text
    {"<a> x </a>", "a", " x "},                                       // leading and trailing blanks kept
    {"<a>1&br;2&tab;3&gt;&lt;&amp;</a>", "a", "1\n2\t3><&"},
    {"<a>&quot;&#65;&amp</a>", "a", "&quot;&#65;&amp"},              // other entities stay as written
    {"<a>x\ry</a>", "a", "x\ry"},                                     // a lone CR stays
    {"<a>one<e />two</a>", "a", "two"},                               // the later run replaces the earlier
    {"<a>one<e />  \n</a>", "a", "one"},                              // a blank run changes nothing
    {"<a><b>in</b>after</a>", "a/b", "in"},
    {"<a>x<!-- note -->y</a>", "a", "y"},                             // a comment splits runs like a tag
    {"text of the root<a />", "", "text of the root"},
};

TEST_F(XmlTest, ElementTextRules) {
    int index = 0;
    for (const TextCase& c : kTextCases) {
        const std::string name = "t" + std::to_string(index++) + ".xml";
        game.WriteUtf16(name, std::string("<r revision=\"1\">") + c.body + "</r>");
        const KvXmlNode* node = Load((".\\" + name).c_str());
        ASSERT_NE(node, nullptr) << c.body;
        std::string path = c.path;
        while (!path.empty()) {
            const size_t slash = path.find('/');
            node = KvXmlNode::FindChild(node, Utf16(path.substr(0, slash)).c_str());
            path = slash == std::string::npos ? "" : path.substr(slash + 1);
        }
        ASSERT_NE(node, nullptr) << c.body;
        EXPECT_EQ(Utf8(node->text), c.text) << c.body;
        Free();
    }
}

TEST_F(XmlTest, AttributesStayLiteralAndAreFoundByExactName) {
    game.WriteUtf16("a.xml", "<a revision=\"1\" x=\"1\" y = \"2\" amp=\"&amp;\" br=\"a&br;b\" sp=\" s \">t</a>");
    const KvXmlNode* root = Load(".\\a.xml");
    ASSERT_NE(root, nullptr);
    struct { const char16_t* name; const char* value; } const kAttributes[] = {
        {u"x", "1"}, {u"y", "2"}, {u"amp", "&amp;"}, {u"br", "a&br;b"}, {u"sp", " s "}, {u"revision", "1"},
    };
    for (const auto& a : kAttributes) {
        const char16_t* value = KvXmlNode::GetAttribute(root, a.name);
        ASSERT_NE(value, nullptr) << Utf8(a.name);
        EXPECT_EQ(Utf8(value), a.value);
    }
    EXPECT_EQ(KvXmlNode::GetAttribute(root, u"X"), nullptr);      // case-sensitive
    EXPECT_EQ(KvXmlNode::GetAttribute(root, u"am"), nullptr);     // whole name
    EXPECT_EQ(KvXmlNode::FindChild(root, u"x"), nullptr);         // a leaf has no children
    Free();
}

TEST_F(XmlTest, EmptyElementNamesAndAttributeEdges) {
    game.WriteUtf16("a.xml",
                    "<a revision=\"1\"><b/><c /><d k=\"1\"/><e foo><f g=\"1\" h=\"2><i x=\"1\" ? /></a>");
    const KvXmlNode* root = Load(".\\a.xml");
    ASSERT_NE(root, nullptr);
    // b/ keeps its slash; "e foo" opens e (foo has no value), so f is inside e.
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"b/", "c", "d", "e"}));
    const KvXmlNode* d = KvXmlNode::FindChild(root, u"d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->child, nullptr);
    ASSERT_EQ(d->attributeCount, 1u);
    EXPECT_EQ(Utf8(KvXmlNode::GetAttribute(d, u"k")), "1");
    const KvXmlNode* e = KvXmlNode::FindChild(root, u"e");
    EXPECT_EQ(e->attributeCount, 0u);
    EXPECT_EQ(ChildNames(e), (std::vector<std::string>{"f"}));
    // An unclosed value ends the attributes; only whole pairs take room.
    const KvXmlNode* f = e->child;
    ASSERT_EQ(f->attributeCount, 1u);
    EXPECT_EQ(Utf8(KvXmlNode::GetAttribute(f, u"g")), "1");
    EXPECT_EQ(ChildNames(f), (std::vector<std::string>{"i"}));
    EXPECT_EQ(f->child->attributeCount, 1u);
    Free();
}

TEST_F(XmlTest, DocumentOrderSeveralLevelsDeep) {
    game.WriteUtf16("a.xml",
                    "<r revision=\"1\"><a><a1/><a2><a21 /><a22 /></a2><a3 /></a><b /><c><c1><c11><c111 /></c11></c1>"
                    "<c2 /></c></r>");
    const KvXmlNode* r = Load(".\\a.xml");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ChildNames(r), (std::vector<std::string>{"a", "b", "c"}));
    const KvXmlNode* a = KvXmlNode::FindChild(r, u"a");
    EXPECT_EQ(ChildNames(a), (std::vector<std::string>{"a1/", "a2", "a3"}));
    EXPECT_EQ(ChildNames(KvXmlNode::FindChild(a, u"a2")), (std::vector<std::string>{"a21", "a22"}));
    const KvXmlNode* c = KvXmlNode::FindChild(r, u"c");
    EXPECT_EQ(ChildNames(c), (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(Name(KvXmlNode::FindChild(KvXmlNode::FindChild(KvXmlNode::FindChild(c, u"c1"), u"c11"), u"c111")), "c111");
    Free();
}

TEST_F(XmlTest, ChildByIndexAnyOrderAndAfterAnotherParent) {
    game.WriteUtf16("a.xml", "<r revision=\"1\"><l><x0 /><x1 /><x2 /></l><m><y0 /><y1 /></m></r>");
    const KvXmlNode* r = Load(".\\a.xml");
    ASSERT_NE(r, nullptr);
    const KvXmlNode* l = KvXmlNode::FindChild(r, u"l");
    const KvXmlNode* m = KvXmlNode::FindChild(r, u"m");
    struct { const KvXmlNode* parent; u32 index; const char* name; } const kSteps[] = {
        {l, 0, "x0"}, {l, 1, "x1"}, {m, 1, "y1"}, {l, 2, "x2"}, {l, 3, "<null>"}, {l, 4, "<null>"},
        {l, 1, "x1"}, {m, 0, "y0"}, {m, 1, "y1"}, {m, 2, "<null>"}, {nullptr, 0, "<null>"}, {l, 0, "x0"},
    };
    for (const auto& s : kSteps) {
        EXPECT_EQ(Name(KvXmlNode::ChildAt(s.parent, s.index)), s.name) << s.index;
    }
    Free();
}

// ---- Encodings ----

TEST_F(XmlTest, Utf16WithAndWithoutMarkAndAnsiGiveTheSameCache) {
    const std::string text = "<g revision=\"7\">\r\n<name>Sample &amp; co</name>\r\n<k v=\"x y\" />\r\n</g>\r\n";
    game.WriteUtf16("bom.xml", text, true);
    game.WriteUtf16("plain.xml", text, false);
    game.WriteAnsi("ansi.xml", text);
    for (const char* name : {".\\bom.xml", ".\\plain.xml", ".\\ansi.xml"}) {
        const KvXmlNode* root = Load(name);
        ASSERT_NE(root, nullptr) << name;
        EXPECT_EQ(Utf8(KvXmlNode::FindChild(root, u"name")->text), "Sample & co") << name;
        Free();
    }
    const std::vector<u8> bom = game.ReadBytes("intermediate/bom.xmlbin");
    ASSERT_GT(bom.size(), 12u);
    EXPECT_EQ(bom, game.ReadBytes("intermediate/plain.xmlbin"));
    EXPECT_EQ(bom, game.ReadBytes("intermediate/ansi.xmlbin"));
    u32 revision;
    std::memcpy(&revision, bom.data(), 4);
    EXPECT_EQ(revision, 7u);
}

// ---- When the cache is rebuilt ----

TEST_F(XmlTest, RebuildsOnlyWhenTheRevisionChanges) {
    game.WriteUtf16("a.xml", "<a revision=\"4\"><v>old</v></a>");
    struct Step {
        const char* rewrite;     // new file text, or null to keep the file
        int rebuilds;            // trace lines so far
        const char* value;       // text of v as loaded
    };
    const Step kSteps[] = {
        {nullptr, 1, "old"},                                  // first load writes the cache
        {nullptr, 1, "old"},                                  // unchanged revision: the cache
        {"<a revision=\"4\"><v>edited</v></a>", 1, "old"},    // an edit without a new revision is not seen
        {"<a revision=\"5\"><v>edited</v></a>", 2, "edited"},
        {nullptr, 2, "edited"},
        {"<a revision=\"4\"><v>back</v></a>", 3, "back"},     // any other revision, lower too
    };
    for (const Step& s : kSteps) {
        if (s.rewrite != nullptr) {
            game.WriteUtf16("a.xml", s.rewrite);
        }
        const KvXmlNode* root = Load(".\\a.xml");
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(RebuildCount(), s.rebuilds);
        EXPECT_EQ(Utf8(KvXmlNode::FindChild(root, u"v")->text), s.value);
        Free();
    }
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces[0], "Rebuilding XML binary: " + TempGame::Engine(game.Root()) + "\\intermediate\\a.xmlbin\n");
    // Only the cache is left: no temporary file.
    EXPECT_EQ(game.List("intermediate"), (std::vector<std::string>{"a.xmlbin"}));
}

TEST_F(XmlTest, RevisionReadLikeWcstoul) {
    struct { const char* tag; u32 revision; } const kCases[] = {
        {"<a revision=\"12\">", 12},
        {"<a x=\"1\" revision=\" +9\">", 9},
        {"<a revision=\"-1\">", 0xFFFFFFFFu},
        {"<a revision=\"99999999999\">", 0xFFFFFFFFu},
        {"<a revision = \"3\">", 0},            // blanks around '=' are not the form
        {"<a>", 0},
        {"<a revision=\"5>", 0},                // no closing quote before the '>'
    };
    int index = 0;
    for (const auto& c : kCases) {
        const std::string name = "r" + std::to_string(index++) + ".xml";
        game.WriteUtf16(name, std::string(c.tag) + "</a>");
        ASSERT_NE(Load((".\\" + name).c_str()), nullptr);
        EXPECT_EQ(doc.cacheImage->revision, c.revision) << c.tag;
        Free();
    }
}

TEST_F(XmlTest, FileWithoutRevisionAndWithoutCacheLoads) {
    game.WriteUtf16("a.xml", "<a><v>1</v></a>");
    for (int pass = 1; pass <= 2; ++pass) {
        const KvXmlNode* root = Load(".\\a.xml");
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(Utf8(KvXmlNode::FindChild(root, u"v")->text), "1");
        EXPECT_EQ(RebuildCount(), 1);       // revision 0 matches the cache written for 0
        Free();
    }
}

TEST_F(XmlTest, RevisionAfterTheFirstKilobytesStillDecides) {
    // A long comment in front pushes the root's start tag past the first read.
    const std::string comment = "<!--" + std::string(6000, 'c') + "-->";
    game.WriteUtf16("a.xml", comment + "<a revision=\"2\"><v>1</v></a>");
    ASSERT_NE(Load(".\\a.xml"), nullptr);
    Free();
    game.WriteUtf16("a.xml", comment + "<a revision=\"3\"><v>2</v></a>");
    const KvXmlNode* root = Load(".\\a.xml");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Utf8(KvXmlNode::FindChild(root, u"v")->text), "2");
    EXPECT_EQ(RebuildCount(), 2);
    Free();
    ASSERT_NE(Load(".\\a.xml"), nullptr);
    EXPECT_EQ(RebuildCount(), 2);
    Free();
}

// ---- Declarations, comments, unclosed and long tags ----

TEST_F(XmlTest, DeclarationsAndCommentsAreSkipped) {
    game.WriteUtf16("a.xml",
                    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<!-- a > comment -->\r\n<!DOCTYPE game>\r\n"
                    "<game revision=\"2\"><!-- <name>no</name> --><name>yes</name><?pi x?></game>");
    const KvXmlNode* root = Load(".\\a.xml");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Name(root), "game");
    EXPECT_EQ(doc.cacheImage->revision, 2u);
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"name"}));
    EXPECT_EQ(Utf8(KvXmlNode::FindChild(root, u"name")->text), "yes");
    Free();
}

TEST_F(XmlTest, TextEndingInsideTheTreeEndsTheLoad) {
    struct { const char* text; const char* children; const char* lastText; } const kCases[] = {
        {"<a revision=\"1\"><b>text", "b", "text"},           // elements still open
        {"<a revision=\"1\"><b>x</b><c y=\"1", "b", "x"},     // inside a tag
        {"<a revision=\"1\"><b>x</b><!-- open", "b", "x"},    // inside a comment
        {"<a revision=\"1\"><b>x</b><?pi", "b", "x"},
        {"<a revision=\"1\"><b>x</b></a>tail <c/>", "b", "x"},  // after the root: ignored
        {"<a revision=\"1\"><b>x</b></a></z></y>", "b", "x"},
    };
    int index = 0;
    for (const auto& c : kCases) {
        const std::string name = "u" + std::to_string(index++) + ".xml";
        game.WriteUtf16(name, c.text);
        const KvXmlNode* root = Load((".\\" + name).c_str());
        ASSERT_NE(root, nullptr) << c.text;
        EXPECT_EQ(Name(root), "a");
        ASSERT_EQ(ChildNames(root), (std::vector<std::string>{c.children})) << c.text;
        EXPECT_EQ(Utf8(root->child->text), c.lastText) << c.text;
        Free();
    }
}

TEST_F(XmlTest, EmptyOrTaglessFileGivesAnEmptyRoot) {
    for (const char* text : {"", "no tags at all", "<!-- only a comment -->", "<"}) {
        game.WriteUtf16("e.xml", text);
        std::filesystem::remove(game.Native("intermediate/e.xmlbin"));
        const KvXmlNode* root = Load(".\\e.xml");
        ASSERT_NE(root, nullptr) << text;
        EXPECT_EQ(Name(root), "");
        EXPECT_EQ(root->child, nullptr);
        EXPECT_EQ(KvXmlNode::FindChild(root, u"x"), nullptr);
        Free();
    }
}

TEST_F(XmlTest, TagsLongerThan255CharactersNestCorrectly) {
    const std::string value(300, 'v');
    const std::string name(400, 'n');
    game.WriteUtf16("a.xml", "<a revision=\"1\"><b k=\"" + value + "\" j=\"2\" /><" + name + " /><c>t</c></a>");
    const KvXmlNode* root = Load(".\\a.xml");
    ASSERT_NE(root, nullptr);
    // b closes itself, so the long name and c are its siblings; names and values keep 255 units.
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"b", std::string(255, 'n'), "c"}));
    const KvXmlNode* b = root->child;
    EXPECT_EQ(b->child, nullptr);
    EXPECT_EQ(Utf8(KvXmlNode::GetAttribute(b, u"k")), std::string(255, 'v'));
    EXPECT_EQ(Utf8(KvXmlNode::GetAttribute(b, u"j")), "2");
    EXPECT_EQ(Utf8(KvXmlNode::FindChild(root, u"c")->text), "t");
    Free();
}

// ---- Missing, damaged and unwritable caches ----

TEST_F(XmlTest, MissingFileGivesAnEmptyDocument) {
    EXPECT_FALSE(KvXmlDoc::Load(&doc, &game.fs, u".\\none.xml"));
    const KvXmlNode* root = KvXmlDoc::Root(&doc);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Name(root), "");
    EXPECT_EQ(KvXmlNode::FindChild(root, u"name"), nullptr);
    EXPECT_EQ(Utf8(KvXmlNode::TextOf(KvXmlNode::FindChild(root, u"name"))), "");
    EXPECT_FALSE(game.Exists("intermediate/none.xmlbin"));
    Free();
}

TEST_F(XmlTest, DamagedCacheIsRebuilt) {
    const std::string text = "<a revision=\"3\" x=\"1\"><b>hi</b><c /></a>";
    game.WriteUtf16("a.xml", text);
    ASSERT_NE(Load(".\\a.xml"), nullptr);
    Free();
    const std::vector<u8> good = game.ReadBytes("intermediate/a.xmlbin");
    ASSERT_EQ(good.size(), 12u + 36 + 20 + 20 + 2 * 25);

    auto with = [&](u32 offset, u32 value) {
        std::vector<u8> bytes = good;
        std::memcpy(bytes.data() + offset, &value, 4);
        return bytes;
    };
    // Node area: a at 0 (child 36), b at 36 (next 56), c at 56; 25 string units from 88.
    const std::vector<std::vector<u8>> kDamaged = {
        {},                                                   // empty
        std::vector<u8>(good.begin(), good.begin() + 11),     // shorter than the header
        std::vector<u8>(good.begin(), good.begin() + 70),     // torn inside the nodes
        std::vector<u8>(good.begin(), good.begin() + 100),    // torn inside the strings
        std::vector<u8>(good.begin(), good.end() - 1),        // odd size
        with(4, 16),                                          // node area elsewhere
        with(8, 1000),                                        // string area past the end
        with(8, 24),                                          // string area inside the first node
        with(12 + 8, 5000),                                   // name offset out of range
        with(12 + 36 + 12, 25),                               // text offset just past the last unit
        with(12 + 16, 200),                                   // pair count running out of the area
        with(12 + 36, 0x7FFFFFFF),                            // sibling out of range
        with(12 + 36, 36),                                    // sibling is itself: a cycle
        with(12 + 36, 60),                                    // sibling not a node start
        with(12 + 4, 56),                                     // child that does not follow its parent
        with(12 + 56 + 4, 36),                                // child pointing back
        [&] { std::vector<u8> b = good; b.back() = 'x'; return b; }(),   // last string unterminated
    };
    int expectedRebuilds = 1;
    for (size_t i = 0; i < kDamaged.size(); ++i) {
        game.WriteBytes("intermediate/a.xmlbin", kDamaged[i]);
        const KvXmlNode* root = Load(".\\a.xml");
        ASSERT_NE(root, nullptr) << i;
        EXPECT_EQ(RebuildCount(), ++expectedRebuilds) << i;
        EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"b", "c"})) << i;
        EXPECT_EQ(Utf8(root->child->text), "hi") << i;
        Free();
        EXPECT_EQ(game.ReadBytes("intermediate/a.xmlbin"), good) << i;
    }
}

TEST_F(XmlTest, NoIntermediateFolderParsesEveryTime) {
    TempGame bare(false);
    KvXmlDoc::SetIntermediateFolder(bare.fs.baseFolder);
    bare.WriteUtf16("a.xml", "<a revision=\"1\"><v>1</v></a>");
    for (int pass = 1; pass <= 2; ++pass) {
        ASSERT_TRUE(KvXmlDoc::Load(&doc, &bare.fs, u".\\a.xml"));
        EXPECT_EQ(Utf8(KvXmlNode::FindChild(KvXmlDoc::Root(&doc), u"v")->text), "1");
        EXPECT_EQ(RebuildCount(), pass);
        Free();
    }
    EXPECT_FALSE(bare.Exists("intermediate"));
}

TEST_F(XmlTest, StaleCacheThatCannotBeReplacedIsNotUsed) {
    game.WriteUtf16("a.xml", "<a revision=\"1\"><v>old</v></a>");
    ASSERT_NE(Load(".\\a.xml"), nullptr);
    Free();
    // A folder where the temporary file would go: the new cache cannot be written.
    std::filesystem::create_directory(game.Native("intermediate/a.xmlbin.tmp"));
    game.WriteUtf16("a.xml", "<a revision=\"2\"><v>new</v></a>");
    for (int pass = 1; pass <= 2; ++pass) {
        const KvXmlNode* root = Load(".\\a.xml");
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(Utf8(KvXmlNode::FindChild(root, u"v")->text), "new");
        EXPECT_EQ(RebuildCount(), 1 + pass);
        Free();
    }
    u32 revision;
    std::memcpy(&revision, game.ReadBytes("intermediate/a.xmlbin").data(), 4);
    EXPECT_EQ(revision, 1u);
}

TEST_F(XmlTest, IntermediateFolderThatDoesNotFitMeansNoCache) {
    const std::u16string base = u"C:\\" + std::u16string(250, u'x') + u"\\";
    EXPECT_FALSE(KvXmlDoc::SetIntermediateFolder(base.c_str()));
    EXPECT_EQ(KvXmlDoc::IntermediateFolder()[0], 0);
    char16_t path[KvFileSystem::kPathLength];
    EXPECT_FALSE(KvXmlDoc::CachePath(&game.fs, u".\\a.xml", path, KvFileSystem::kPathLength));
    EXPECT_TRUE(KvXmlDoc::SetIntermediateFolder(u"C:\\g\\"));
    EXPECT_EQ(Utf8(KvXmlDoc::IntermediateFolder()), "C:\\g\\intermediate\\");
}

// ---- Cache names ----

TEST_F(XmlTest, CacheNamesStayInTheFolderAndDoNotCollide) {
    const std::string base = Utf8(game.fs.baseFolder);
    const std::string folder = base + "intermediate\\";
    struct { std::string path; std::string cache; } const kCases[] = {
        {".\\levels\\a.kvlevel.xml", "levels_a.kvlevel.xmlbin"},
        {"./levels/a.kvlevel.xml", "levels_a.kvlevel.xmlbin"},
        {".\\levels\\x\\..\\a.kvlevel.xml", "levels_a.kvlevel.xmlbin"},
        {".\\a.xml", "a.xmlbin"},
        {".\\a_b\\c.xml", "a%5Fb_c.xmlbin"},
        {".\\a\\b_c.xml", "a_b%5Fc.xmlbin"},
        {".\\100%.xml", "100%25.xmlbin"},
        {".\\a:b*?.xml", "a%3Ab%2A%3F.xml" "bin"},
        {"C:\\other\\x.xml", "C%3A_other_x.xmlbin"},
        {base + "sub\\y.xml", "sub_y.xmlbin"},
    };
    for (const auto& c : kCases) {
        char16_t out[KvFileSystem::kPathLength];
        ASSERT_TRUE(KvXmlDoc::CachePath(&game.fs, Utf16(c.path).c_str(), out, KvFileSystem::kPathLength)) << c.path;
        EXPECT_EQ(Utf8(out), folder + c.cache) << c.path;
    }
    // A name climbing out of the game folder still gets a cache inside the folder.
    char16_t out[KvFileSystem::kPathLength];
    ASSERT_TRUE(KvXmlDoc::CachePath(&game.fs, u".\\..\\..\\up.xml", out, KvFileSystem::kPathLength));
    const std::string up = Utf8(out);
    ASSERT_EQ(up.rfind(folder, 0), 0u);
    EXPECT_EQ(up.substr(folder.size()).find('\\'), std::string::npos);
    // A path that does not fit gives no cache name.
    const std::u16string longName = u".\\" + std::u16string(1100, u'_') + u".xml";
    EXPECT_FALSE(KvXmlDoc::CachePath(&game.fs, longName.c_str(), out, KvFileSystem::kPathLength));
}

TEST_F(XmlTest, PathsThatOnceSharedACacheLoadTheirOwnDocuments) {
    game.WriteUtf16("a_b/c.xml", "<d revision=\"1\"><who>first</who></d>");
    game.WriteUtf16("a/b_c.xml", "<d revision=\"1\"><who>second</who></d>");
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& [path, who] : {std::pair{".\\a_b\\c.xml", "first"}, std::pair{".\\a\\b_c.xml", "second"}}) {
            const KvXmlNode* root = Load(path);
            ASSERT_NE(root, nullptr);
            EXPECT_EQ(Utf8(KvXmlNode::FindChild(root, u"who")->text), who) << path;
            Free();
        }
    }
    EXPECT_EQ(RebuildCount(), 2);
}

TEST_F(XmlTest, LargeDocumentGrowsTheNodeAreaAndStringsStayInterned) {
    std::string text = "<level revision=\"1\">";
    for (int i = 0; i < 3000; ++i) {
        text += "<tile x=\"" + std::to_string(i % 40) + "\" y=\"" + std::to_string(i / 40) + "\">t" +
                std::to_string(i % 7) + "</tile>";
    }
    text += "</level>";
    game.WriteUtf16("l.xml", text);
    for (int pass = 0; pass < 2; ++pass) {
        const KvXmlNode* root = Load(".\\l.xml");
        ASSERT_NE(root, nullptr);
        u32 count = 0;
        for (const KvXmlNode* tile = root->child; tile != nullptr; tile = tile->next, ++count) {
            ASSERT_EQ(Utf8(KvXmlNode::GetAttribute(tile, u"x")), std::to_string(count % 40));
            ASSERT_EQ(Utf8(KvXmlNode::GetAttribute(tile, u"y")), std::to_string(count / 40));
            ASSERT_EQ(Utf8(tile->text), "t" + std::to_string(count % 7));
        }
        EXPECT_EQ(count, 3000u);
        // Equal strings share one place: x values and text repeat.
        const KvXmlNode* fortieth = root->child;
        for (int i = 0; i < 40; ++i) {
            fortieth = fortieth->next;
        }
        EXPECT_EQ(KvXmlNode::GetAttribute(root->child, u"x"), KvXmlNode::GetAttribute(fortieth, u"x"));
        EXPECT_EQ(root->child->text, root->child->next->next->next->next->next->next->next->text);
        Free();
    }
    // 3,001 nodes of 36 bytes (the root 28), then the strings.
    const std::vector<u8> cache = game.ReadBytes("intermediate/l.xmlbin");
    u32 header[3];
    std::memcpy(header, cache.data(), 12);
    EXPECT_EQ(header[2], 12u + 28 + 3000 * 36);
    EXPECT_EQ(RebuildCount(), 1);
}

}

namespace {

// Deterministic pseudo-random numbers for the robustness tables below.
struct Lcg {
    u32 state;
    u32 Next(u32 range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    }
};

// The whole tree as text: names, attributes, texts, nesting.
void Dump(const KvXmlNode* node, std::string* out) {
    for (; node != nullptr; node = node->next) {
        *out += "(" + Utf8(node->name) + "|" + Utf8(node->text);
        for (u32 i = 0; i < node->attributeCount; ++i) {
            *out += "|" + Utf8(KvXmlNode::Attributes(node)[i].name) + "=" + Utf8(KvXmlNode::Attributes(node)[i].value);
        }
        Dump(node->child, out);
        *out += ")";
    }
}

TEST_F(XmlTest, RandomTextsLoadAndTheirCachesValidate) {
    static const char kPieces[][6] = {"<", ">", "/", "\"", "=", " ", "\r\n", "\t", "a", "bc", "&amp;", "&br;", "&",
                                      "<!--", "-->", "<?", "?>", "<!", "</", "/>", "x=\"1\"", "<a>", "</a>", "<b />"};
    Lcg random = {7};
    for (int round = 0; round < 400; ++round) {
        std::string text = "<r revision=\"1\">";
        const u32 pieces = random.Next(60);
        for (u32 i = 0; i < pieces; ++i) {
            text += kPieces[random.Next(sizeof(kPieces) / sizeof(kPieces[0]))];
        }
        const std::string name = "random" + std::to_string(round) + ".xml";
        game.WriteUtf16(name, text, random.Next(2) == 0);
        std::string first;
        std::string second;
        const KvXmlNode* root = Load((".\\" + name).c_str());
        ASSERT_NE(root, nullptr) << text;
        Dump(root, &first);
        Free();
        // The cache just written is read back as it is: no second rebuild.
        const int rebuilds = RebuildCount();
        root = Load((".\\" + name).c_str());
        ASSERT_NE(root, nullptr);
        Dump(root, &second);
        Free();
        EXPECT_EQ(RebuildCount(), rebuilds) << text;
        EXPECT_EQ(first, second) << text;
    }
}

TEST_F(XmlTest, RandomlyDamagedCachesNeverBreakALoad) {
    game.WriteUtf16("a.xml", "<a revision=\"9\" k=\"v\"><b x=\"1\" y=\"2\">one</b><c><d /><e>two</e></c><f /></a>");
    ASSERT_NE(Load(".\\a.xml"), nullptr);
    std::string expected;
    Dump(KvXmlDoc::Root(&doc), &expected);
    Free();
    const std::vector<u8> good = game.ReadBytes("intermediate/a.xmlbin");
    Lcg random = {99};
    for (int round = 0; round < 300; ++round) {
        std::vector<u8> bytes = good;
        const u32 changes = 1 + random.Next(4);
        for (u32 i = 0; i < changes; ++i) {
            // Offsets and counts live in the low bytes of the words after the revision.
            const u32 at = 4 + random.Next(static_cast<u32>(bytes.size()) - 4);
            bytes[at] = static_cast<u8>(random.Next(2) == 0 ? random.Next(256) : bytes[at] ^ (1u << random.Next(8)));
        }
        if (random.Next(8) == 0) {
            bytes.resize(random.Next(static_cast<u32>(bytes.size())));
        }
        game.WriteBytes("intermediate/a.xmlbin", bytes);
        const int before = RebuildCount();
        const KvXmlNode* root = Load(".\\a.xml");
        ASSERT_NE(root, nullptr);
        std::string seen;
        Dump(root, &seen);
        // A damaged structure is rebuilt; damage that leaves a sound tree
        // (a changed character, an offset onto another string) may show.
        if (RebuildCount() > before) {
            EXPECT_EQ(seen, expected);
        }
        Free();
    }
}

}
