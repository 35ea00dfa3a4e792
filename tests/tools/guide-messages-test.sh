#!/usr/bin/env bash
# Every message box text the program can show, taken from the source, must
# be in the operator's guide's message table or its list of reasons. The
# texts are collected mechanically: the *Text constants handed to the message
# box functions, the I/O messages, the record settings' refusals, the
# settings write failures with their reasons, and the drift watch's box at
# 登録 and its title marks. A message box call the
# collection does not know fails the test, so a new one cannot slip past the
# guide.
# Args: SOURCE_ROOT GUIDE_HTML.
set -uo pipefail
root=$1
guide=$2
exec perl -CSD -Mutf8 - "$root" "$guide" <<'EOF'
use strict;
use warnings;
my ($root, $guide) = @ARGV;
my @dirs = map { "$root/$_" } qw(app capture inspect io model record drift);
my %source;
for my $d (@dirs) {
    for my $f (glob("$d/*.cpp"), glob("$d/*.h")) {
        open my $fh, '<:encoding(UTF-8)', $f or die "$f: $!";
        local $/;
        $source{$f} = <$fh>;
    }
}
my $all = join "\n", values %source;
my $failed = 0;
sub fail { print "FAIL: $_[0]\n"; $failed++; }

# A C++ string expression as its literal pieces; anything computed between
# them (a path, a number) may be anything in the guide.
sub pieces {
    my ($expr) = @_;
    my @parts;
    my $cur = '';
    my $joined = 1;
    while ($expr =~ /\G\s*(?:L?"((?:[^"\\]|\\.)*)"|(\+)|([^"+]+?)(?=\+|$|\s*L?"))/gcs) {
        if (defined $1) {
            my $s = $1;
            $s =~ s/\\n/\n/g;
            $s =~ s/\\(.)/$1/g;
            $cur .= $s;
        } elsif (defined $3) {
            push @parts, $cur if length $cur;
            $cur = '';
        }
    }
    push @parts, $cur if length $cur;
    return @parts;
}

my @messages;   # [where, pieces...]
# 1. *Text constants passed to a message box function.
my %constants;
while ($all =~ /const\s+(?:wchar_t|char)\s*\*\s*const\s+(\w+Text)\s*=\s*((?:\s*L?"(?:[^"\\]|\\.)*")+)\s*;/g) {
    $constants{$1} = $2;
}
my @callers = qw(fatalExit showErrorBox showError MessageBoxW);
for my $name (sort keys %constants) {
    my $used = grep { $all =~ /\b$_\s*\(\s*$name\b/ } @callers;
    push @messages, [$name, pieces($constants{$name})] if $used;
}
# 2. The I/O messages.
$all =~ /ioMessageText\(IoMessage message\)\s*\{(.*?)\n\}/s or fail("ioMessageText not found");
my $io = $1 // '';
my $ioCount = 0;
while ($io =~ /return\s+("(?:[^"\\]|\\.)*")\s*;/g) {
    my @p = pieces($1);
    next unless @p;
    push @messages, ["ioMessageText", @p];
    $ioCount++;
}
fail("no I/O messages found") unless $ioCount;
# 3. The record settings' refusals, shown as they are.
my $problems = 0;
while ($all =~ /\bproblem\s*=\s*([^;]*"[^;]*);/g) {
    push @messages, ["record settings", pieces($1)];
    $problems++;
}
fail("no record settings refusals found") unless $problems;
# 4. Texts built up to a box: a settings write that failed, with its reasons.
my $built = 0;
while ($all =~ /std::string\s+text\s*=\s*("(?:[^"\\]|\\.)*")\s*;/g) {
    my @p = pieces($1);
    next unless grep { /\p{Han}|\p{Hiragana}|\p{Katakana}/ } @p;
    push @messages, ["built text", @p];
    $built++;
}
fail("no built message texts found") unless $built;
$all =~ /knownFaultReason\([^)]*\)\s*\{(.*?)\n\}/s or fail("knownFaultReason not found");
my $reasons = $1 // '';
while ($reasons =~ /return\s+("(?:[^"\\]|\\.)*")\s*;/g) { push @messages, ["fault reason", pieces($1)]; }
$all =~ /std::string settingsFaultReason\([^)]*\)\s*\{(.*?)\n\}/s or fail("settingsFaultReason not found");
my $last = $1 // '';
while ($last =~ /return\s+((?:"(?:[^"\\]|\\.)*"|[^;"])*"[^;]*);/g) { push @messages, ["fault reason", pieces($1)]; }

# 5. The drift watch: the box at 登録 (each concern, the question) and the
# marks after the title.
$all =~ /teachAdviceText\([^)]*\)\s*\{(.*?)\n\}/s or fail("teachAdviceText not found");
my $teach = $1 // '';
my $concerns = 0;
while ($teach =~ /\{kTeach\w+,\s*((?:\s*"(?:[^"\\]|\\.)*")+)\s*\}/g) {
    push @messages, ["teach concern", pieces($1)];
    $concerns++;
}
fail("no teach concerns found") unless $concerns >= 4;
$all =~ /teachAdviceText\(check\.advice\)\s*\+\s*("(?:[^"\\]|\\.)*")/ or fail("the teach box's question not found");
push @messages, ["teach question", pieces($1 // '""')];
my $marks = 0;
while ($all =~ /\bmark\s*\+=\s*("(?:[^"\\]|\\.)*")\s*;/g) {
    push @messages, ["title mark", pieces($1)];
    $marks++;
}
fail("no drift title marks found") unless $marks;

# Every message box call is one of those collected above.
my %known = (
    'text.c_str()' => 1,                                            # showErrorBox
    'text' => 1,                                                    # fatalExit
    'wideFromUtf8(ioMessageText(message)).c_str()' => 1,
    'wideFromUtf8(modelNotStoredText(settingsPath(),written)).c_str()' => 1,
    'wideFromUtf8(text).c_str()' => 1,                              # the drift watch's box at 登録
);
for my $f (sort keys %source) {
    my $arg = qr/(?:[^(),]+|(\((?:[^()]++|(?-1))*\)))+/;
    while ($source{$f} =~ /MessageBoxW\(\s*$arg,\s*($arg),/g) {
        my $shown = $2;
        $shown =~ s/\s+//g;
        fail("a message box in $f shows $shown, which this test does not collect") unless $known{$shown};
    }
}
$all =~ /modelNotStoredText\([^)]*\)\s*\{\s*std::string\s+text\s*=/ or fail("modelNotStoredText is not a built text");

# The guide's message table and its list of reasons, as text: tags gone,
# line breaks and blanks gone.
open my $gh, '<:encoding(UTF-8)', $guide or die "$guide: $!";
my $html = do { local $/; <$gh> };
$html =~ /<table id="message-table"[^>]*>(.*?)<\/table>/s or do { fail("no message table in the guide"); exit 1; };
my $table = $1;
# The reasons a settings write can give are listed once, below the table.
$html =~ /<ul id="message-reasons-list">(.*?)<\/ul>/s or do { fail("no list of reasons below the message table"); exit 1; };
$table .= $1;
sub plain { my $t = shift; $t =~ s/<[^>]*>//g; $t =~ s/&lt;/</g; $t =~ s/&gt;/>/g; $t =~ s/&amp;/&/g; $t =~ s/\s+//g; return $t; }
$table = plain($table);
for my $m (@messages) {
    my ($where, @p) = @$m;
    my $re = join '.*?', map { quotemeta(plain($_)) } @p;
    fail("not in the guide's message table ($where): " . join('…', @p)) unless $table =~ /$re/s;
}
printf "%d message texts checked\n", scalar @messages;
print "guide_messages: passed\n" unless $failed;
exit($failed ? 1 : 0);
EOF
