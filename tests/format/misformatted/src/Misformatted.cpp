int  Misformatted( int a ){return a;}
