#!/usr/bin/perl
# Turns a PNG picture into a PDF file of one page that shows it, for groff's PDF output
# (gropdf places PDF files only). The picture's compressed data goes into the PDF as it
# is (PDF reads PNG's row filters), so nothing is lost and no library is needed beyond
# Perl itself, which groff's PDF output needs anyway. One pixel is 0.75 points (96
# pixels per inch, a screen at 100 %). Prints the picture's width and height in pixels.
#   png-to-pdf.pl <picture.png> <output.pdf>
# Takes 8-bit grey or colour pictures without an alpha channel, and palette pictures,
# not interlaced; anything else fails with a message naming the file.
use strict;
use warnings;

my ($png, $pdf) = @ARGV;
die "usage: png-to-pdf.pl <picture.png> <output.pdf>\n" unless defined $pdf;

sub refuse { die "png-to-pdf: $png: $_[0]\n" }

open(my $in, '<:raw', $png) or refuse("cannot be read ($!)");
my $data = do { local $/; <$in> };
close($in);
refuse("is not a PNG file") unless substr($data, 0, 8) eq "\x89PNG\r\n\x1a\n";

my ($width, $height, $depth, $type, $interlace, $palette, $pixels);
my $at = 8;
while ($at + 12 <= length($data)) {
    my ($length, $name) = unpack('N a4', substr($data, $at, 8));
    refuse("has a chunk that runs past its end") if $at + 12 + $length > length($data);
    my $body = substr($data, $at + 8, $length);
    $at += 12 + $length;
    if ($name eq 'IHDR') {
        ($width, $height, $depth, $type, undef, undef, $interlace) = unpack('N N C C C C C', $body);
    } elsif ($name eq 'PLTE') {
        $palette = $body;
    } elsif ($name eq 'IDAT') {
        $pixels .= $body;
    } elsif ($name eq 'IEND') {
        last;
    }
}
refuse("has no header or no picture data") unless defined $width && defined $pixels;
refuse("is interlaced") if $interlace;

my ($colours, $space);
if ($type == 0 && $depth == 8) {
    ($colours, $space) = (1, '/DeviceGray');
} elsif ($type == 2 && $depth == 8) {
    ($colours, $space) = (3, '/DeviceRGB');
} elsif ($type == 3 && defined $palette && $depth <= 8) {
    my $entries = length($palette) / 3;
    $colours = 1;
    $space = sprintf('[/Indexed /DeviceRGB %d <%s>]', $entries - 1, unpack('H*', $palette));
} else {
    refuse("has colour type $type with $depth bits (8-bit grey, 8-bit colour without alpha or a palette are taken)");
}

my ($w, $h) = (0.75 * $width, 0.75 * $height);
my @objects = (
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 $w $h]\n/Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>",
    "<< /Type /XObject /Subtype /Image /Width $width /Height $height /ColorSpace $space\n"
        . "/BitsPerComponent $depth /Filter /FlateDecode\n"
        . "/DecodeParms << /Predictor 15 /Colors $colours /BitsPerComponent $depth /Columns $width >>\n"
        . '/Length ' . length($pixels) . " >>\nstream\n$pixels\nendstream",
);
my $content = "q $w 0 0 $h 0 0 cm /Im0 Do Q";
push @objects, '<< /Length ' . length($content) . " >>\nstream\n$content\nendstream";

my $out = "%PDF-1.4\n";
my @offsets;
for my $i (0 .. $#objects) {
    push @offsets, length($out);
    $out .= ($i + 1) . " 0 obj\n$objects[$i]\nendobj\n";
}
my $xref = length($out);
$out .= "xref\n0 " . (@objects + 1) . "\n0000000000 65535 f \n";
$out .= sprintf("%010d 00000 n \n", $_) for @offsets;
$out .= "trailer\n<< /Size " . (@objects + 1) . " /Root 1 0 R >>\nstartxref\n$xref\n%%EOF\n";

open(my $file, '>:raw', "$pdf.part") or die "png-to-pdf: $pdf cannot be written ($!)\n";
print $file $out;
close($file) or die "png-to-pdf: $pdf cannot be written ($!)\n";
rename("$pdf.part", $pdf) or die "png-to-pdf: $pdf cannot be written ($!)\n";
print "$width $height\n";
