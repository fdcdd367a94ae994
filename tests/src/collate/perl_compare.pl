#!/usr/bin/perl
# Reads lines "locale<TAB>level<TAB>a<TAB>b" (UTF-8) and prints Unicode::Collate::Locale's
# comparison of a and b (-1, 0, 1) for each, one per line. Variable elements are shifted.
use strict;
use warnings;
use Unicode::Collate::Locale;
binmode STDIN, ':encoding(UTF-8)';
binmode STDOUT, ':encoding(UTF-8)';
my %collators;
while (my $line = <STDIN>) {
    chomp $line;
    my ($locale, $level, $a, $b) = split /\t/, $line, -1;
    my $key = "$locale/$level";
    $collators{$key} //= Unicode::Collate::Locale->new(
        locale => $locale, level => $level, variable => 'shifted', normalization => undef);
    print $collators{$key}->cmp($a, $b), "\n";
}
