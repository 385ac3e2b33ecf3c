/*
 * Checks that a path which is a symbolic link is followed to its final target, and that the given
 * path comes back unchanged when there is no usable target. The fixture builds a small tree of
 * real files in a temporary folder, and each test adds its own links before resolving. Besides
 * plain links and chains, the tests cover broken links, loops, the exact hop limit and "../"
 * inside a link's target.
 */
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

class ResolveAliasPath : public ::testing::Test {
protected:
    // Runs before each test, so each has a fresh tree. The two files named pic.jpg in different
    // folders let a test tell which one a link led to.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path();
        ASSERT_TRUE(QDir(root_).mkpath(QStringLiteral("real/sub")));
        touch(QStringLiteral("pic.jpg"));
        touch(QStringLiteral("real/pic.jpg"));
    }

    QString at(const QString& name) const { return root_ + u'/' + name; }

    // Creates an empty file; the folder must exist already, which is why SetUp makes real/sub
    // first.
    void touch(const QString& name) const {
        QFile file(at(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // `target` is written into the link as given: relative or absolute.
    void link(const QString& name, const QString& target) const {
        ASSERT_TRUE(QFile::link(target, at(name))) << name.toStdString();
    }

    // Deletes the whole tree when the fixture is destroyed, links included.
    QTemporaryDir dir_;
    QString root_;
};

TEST_F(ResolveAliasPath, FollowsLinksAndFallsBackToTheGivenPath) {
    link(QStringLiteral("absolute"), at(QStringLiteral("pic.jpg")));
    link(QStringLiteral("relative"), QStringLiteral("pic.jpg"));
    // Mixes relative and absolute steps: chain3 leads to chain2, then chain1, then real/pic.jpg.
    // Links may be made before their targets exist, so the order here is free.
    link(QStringLiteral("chain3"), QStringLiteral("chain2"));
    link(QStringLiteral("chain2"), at(QStringLiteral("chain1")));
    link(QStringLiteral("chain1"), QStringLiteral("real/pic.jpg"));
    link(QStringLiteral("folder"), QStringLiteral("real"));
    link(QStringLiteral("broken"), QStringLiteral("missing.jpg"));
    // The first step succeeds and the second finds nothing. The expected answer is the path given
    // at the start, not the intermediate "broken".
    link(QStringLiteral("brokenChain"), QStringLiteral("broken"));
    link(QStringLiteral("loopA"), QStringLiteral("loopB"));
    link(QStringLiteral("loopB"), QStringLiteral("loopA"));
    link(QStringLiteral("self"), QStringLiteral("self"));

    struct Case {
        QString given;
        QString expected;
    };
    const Case cases[] = {
        {at(QStringLiteral("pic.jpg")), at(QStringLiteral("pic.jpg"))}, // no link
        {at(QStringLiteral("nothing.jpg")), at(QStringLiteral("nothing.jpg"))},
        {at(QStringLiteral("absolute")), at(QStringLiteral("pic.jpg"))},
        {at(QStringLiteral("relative")), at(QStringLiteral("pic.jpg"))},
        {at(QStringLiteral("chain3")), at(QStringLiteral("real/pic.jpg"))},
        {at(QStringLiteral("folder")), at(QStringLiteral("real"))},
        {at(QStringLiteral("broken")), at(QStringLiteral("broken"))},
        {at(QStringLiteral("brokenChain")), at(QStringLiteral("brokenChain"))},
        {at(QStringLiteral("loopA")), at(QStringLiteral("loopA"))},
        {at(QStringLiteral("self")), at(QStringLiteral("self"))},
        {QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tessora::resolveAliasPath(c.given), c.expected) << c.given.toStdString();
}

TEST_F(ResolveAliasPath, StopsAtTheHopLimit) {
    // hop0 -> hop1 -> ... -> hopN -> pic.jpg: N + 1 links to follow.
    const int longest = tessora::kMaxAliasHops;
    // The bound is inclusive: with a limit of 3 this makes hop0 to hop3, where hop3 points to
    // pic.jpg, so hop0 needs 4 steps and hop1 needs 3.
    for (int i = 0; i <= longest; ++i) {
        const QString next =
            i == longest ? QStringLiteral("pic.jpg") : QStringLiteral("hop%1").arg(i + 1);
        link(QStringLiteral("hop%1").arg(i), next);
    }
    const QString tooLong = at(QStringLiteral("hop0"));
    EXPECT_EQ(tessora::resolveAliasPath(tooLong), tooLong);
    // Starting one link later needs exactly the limit, which must still succeed; together the two
    // cases pin the boundary from both sides.
    const QString justFits = at(QStringLiteral("hop1"));
    EXPECT_EQ(tessora::resolveAliasPath(justFits), at(QStringLiteral("pic.jpg")));
}

// "../" in a link is taken from where the link's folder really is, as the system does;
// a lexical clean-up of "linkedFolder/../pic.jpg" would name the wrong file.
TEST_F(ResolveAliasPath, ClimbsFromTheRealFolderOfTheLink) {
    // Reached as linkedSub/up, the link really lies in real/sub, so "../pic.jpg" means
    // real/pic.jpg. Cutting the text instead would give pic.jpg in the root.
    link(QStringLiteral("linkedSub"), at(QStringLiteral("real/sub")));
    link(QStringLiteral("real/sub/up"), QStringLiteral("../pic.jpg"));
    QFile::remove(at(QStringLiteral("pic.jpg"))); // a lexical answer would not exist

    const QString resolved = tessora::resolveAliasPath(at(QStringLiteral("linkedSub/up")));
    // Both sides are made canonical, so the answer may be spelled differently as long as it names
    // the same file.
    EXPECT_EQ(QFileInfo(resolved).canonicalFilePath(),
              QFileInfo(at(QStringLiteral("real/pic.jpg"))).canonicalFilePath());
    EXPECT_TRUE(QFile::exists(resolved)) << resolved.toStdString();
}

} // namespace
