// A small Go proxy checker, written only to compare against; it mirrors
// bench/asyncio_checker.py and adds SOCKS5.
//
// For each definition, at most --threads at a time and with the same
// time-outs: a TCP connect to the proxy (port mode ends here), and in public
// mode, on a second connection, a tunnel to the check site (an HTTP CONNECT,
// or a SOCKS5 CONNECT without authentication or with user and password when
// the definition carries them) followed by a GET of the site's page through
// it; the check works when the site answers 200 with a page.
//
//	go_checker --list FILE --mode port|public --threads N
//	           [--port-timeout MS] [--read-timeout MS] [--check-site URL]
//	           [--protocol http|socks5]
//
// A definition is host:port or host:port:user:password, or one written with
// its protocol: http:// or socks5:// before [user:password@]host:port.
// Working proxies go to standard output, one a line, as they come in.
//
// Standard library only, so that it builds offline:
//
//	GO111MODULE=off go build -o go_checker main.go
package main

import (
	"bufio"
	"encoding/binary"
	"errors"
	"flag"
	"fmt"
	"io"
	"net"
	"net/url"
	"os"
	"strconv"
	"strings"
	"sync"
	"time"
)

type options struct {
	mode        string
	protocol    string
	portTimeout time.Duration
	readTimeout time.Duration
	site        *url.URL
	siteHost    string
	sitePort    int
}

type proxy struct {
	protocol string
	address  string
	user     string
	password string
}

func parseDefinition(line, protocol string) (proxy, error) {
	p := proxy{protocol: protocol}
	if scheme, rest, found := strings.Cut(line, "://"); found {
		p.protocol = strings.ToLower(scheme)
		if credentials, host, found := strings.Cut(rest, "@"); found {
			p.user, p.password, _ = strings.Cut(credentials, ":")
			rest = host
		}
		line = rest
	} else if parts := strings.Split(line, ":"); len(parts) == 4 {
		line, p.user, p.password = parts[0]+":"+parts[1], parts[2], parts[3]
	}
	host, port, err := net.SplitHostPort(line)
	if err != nil {
		return p, err
	}
	if _, err := strconv.ParseUint(port, 10, 16); err != nil {
		return p, err
	}
	if p.protocol != "http" && p.protocol != "socks5" {
		return p, fmt.Errorf("protocol %q", p.protocol)
	}
	p.address = net.JoinHostPort(host, port)
	return p, nil
}

// readHead reads the status line and headers up to the empty line.
func readHead(conn net.Conn, reader *bufio.Reader, timeout time.Duration) (status string, length int, err error) {
	deadline(conn, timeout)
	first := true
	for {
		line, err := reader.ReadString('\n')
		if err != nil {
			return "", 0, err
		}
		line = strings.TrimRight(line, "\r\n")
		if line == "" {
			return status, length, nil
		}
		if first {
			fields := strings.SplitN(line, " ", 3)
			if len(fields) > 1 {
				status = fields[1]
			}
			first = false
			continue
		}
		name, value, _ := strings.Cut(line, ":")
		if strings.EqualFold(strings.TrimSpace(name), "content-length") {
			if length, err = strconv.Atoi(strings.TrimSpace(value)); err != nil {
				return "", 0, err
			}
		}
	}
}

func deadline(conn net.Conn, timeout time.Duration) {
	if timeout > 0 {
		conn.SetReadDeadline(time.Now().Add(timeout))
	} else {
		conn.SetReadDeadline(time.Time{})
	}
}

func readFull(conn net.Conn, reader *bufio.Reader, size int, timeout time.Duration) ([]byte, error) {
	deadline(conn, timeout)
	buffer := make([]byte, size)
	_, err := io.ReadFull(reader, buffer)
	return buffer, err
}

func httpTunnel(conn net.Conn, reader *bufio.Reader, o *options) error {
	target := net.JoinHostPort(o.siteHost, strconv.Itoa(o.sitePort))
	if _, err := fmt.Fprintf(conn, "CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n", target, target); err != nil {
		return err
	}
	status, _, err := readHead(conn, reader, o.readTimeout)
	if err != nil {
		return err
	}
	if status != "200" {
		return errors.New("tunnel refused")
	}
	return nil
}

func socks5Tunnel(conn net.Conn, reader *bufio.Reader, p proxy, o *options) error {
	greeting := []byte{5, 1, 0}
	if p.user != "" || p.password != "" {
		greeting = []byte{5, 2, 0, 2}
	}
	if _, err := conn.Write(greeting); err != nil {
		return err
	}
	choice, err := readFull(conn, reader, 2, o.readTimeout)
	if err != nil {
		return err
	}
	switch {
	case choice[0] != 5:
		return errors.New("not SOCKS5")
	case choice[1] == 2 && len(greeting) == 4:
		if len(p.user) > 255 || len(p.password) > 255 {
			return errors.New("credentials too long")
		}
		login := append([]byte{1, byte(len(p.user))}, p.user...)
		login = append(append(login, byte(len(p.password))), p.password...)
		if _, err := conn.Write(login); err != nil {
			return err
		}
		answer, err := readFull(conn, reader, 2, o.readTimeout)
		if err != nil {
			return err
		}
		if answer[1] != 0 {
			return errors.New("credentials refused")
		}
	case choice[1] != 0:
		return errors.New("no acceptable method")
	}
	request := []byte{5, 1, 0}
	if ip := net.ParseIP(o.siteHost).To4(); ip != nil {
		request = append(append(request, 1), ip...)
	} else if ip := net.ParseIP(o.siteHost); ip != nil {
		request = append(append(request, 4), ip...)
	} else {
		request = append(append(request, 3, byte(len(o.siteHost))), o.siteHost...)
	}
	request = binary.BigEndian.AppendUint16(request, uint16(o.sitePort))
	if _, err := conn.Write(request); err != nil {
		return err
	}
	reply, err := readFull(conn, reader, 5, o.readTimeout)
	if err != nil {
		return err
	}
	if reply[0] != 5 || reply[1] != 0 {
		return errors.New("connect refused")
	}
	// The rest of the bound address: its type is reply[3], its first byte reply[4].
	rest := 0
	switch reply[3] {
	case 1:
		rest = 3 + 2
	case 4:
		rest = 15 + 2
	case 3:
		rest = int(reply[4]) + 2
	default:
		return errors.New("bad address type")
	}
	_, err = readFull(conn, reader, rest, o.readTimeout)
	return err
}

func check(p proxy, o *options) bool {
	dialer := net.Dialer{Timeout: o.portTimeout}
	probe, err := dialer.Dial("tcp", p.address)
	if err != nil {
		return false
	}
	defer probe.Close()
	if o.mode == "port" {
		return true
	}
	conn, err := dialer.Dial("tcp", p.address)
	if err != nil {
		return false
	}
	defer conn.Close()
	reader := bufio.NewReader(conn)
	if p.protocol == "socks5" {
		err = socks5Tunnel(conn, reader, p, o)
	} else {
		err = httpTunnel(conn, reader, o)
	}
	if err != nil {
		return false
	}
	path := o.site.EscapedPath()
	if path == "" {
		path = "/"
	}
	if _, err := fmt.Fprintf(conn, "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n", path,
		o.site.Host); err != nil {
		return false
	}
	status, length, err := readHead(conn, reader, o.readTimeout)
	if err != nil || length < 0 {
		return false
	}
	body, err := readFull(conn, reader, length, o.readTimeout)
	return err == nil && status == "200" && len(body) > 0
}

func main() {
	list := flag.String("list", "", "proxy definitions, one a line")
	mode := flag.String("mode", "port", "port or public")
	protocol := flag.String("protocol", "http", "http or socks5, for definitions written without one")
	threads := flag.Int("threads", 10, "checks at the same time")
	portTimeout := flag.Int("port-timeout", 500, "connect time-out in ms (0: the system's)")
	readTimeout := flag.Int("read-timeout", 1000, "time-out of every read in ms (0: none)")
	checkSite := flag.String("check-site", "http://example.com/", "the page of public mode")
	flag.Parse()
	if *list == "" || (*mode != "port" && *mode != "public") || *threads < 1 {
		flag.Usage()
		os.Exit(2)
	}
	site, err := url.Parse(*checkSite)
	if err != nil || site.Scheme != "http" {
		fmt.Fprintln(os.Stderr, "go_checker: the check site must be an http:// URL")
		os.Exit(2)
	}
	o := &options{mode: *mode, protocol: *protocol, site: site, siteHost: site.Hostname(), sitePort: 80,
		portTimeout: time.Duration(*portTimeout) * time.Millisecond,
		readTimeout: time.Duration(*readTimeout) * time.Millisecond}
	if port := site.Port(); port != "" {
		if o.sitePort, err = strconv.Atoi(port); err != nil {
			fmt.Fprintln(os.Stderr, "go_checker: bad check site port")
			os.Exit(2)
		}
	}
	file, err := os.Open(*list)
	if err != nil {
		fmt.Fprintln(os.Stderr, "go_checker:", err)
		os.Exit(1)
	}
	var definitions []string
	scanner := bufio.NewScanner(file)
	for scanner.Scan() {
		if line := strings.TrimSpace(scanner.Text()); line != "" {
			definitions = append(definitions, line)
		}
	}
	file.Close()

	var mutex sync.Mutex
	var working []string
	var group sync.WaitGroup
	slots := make(chan struct{}, *threads)
	for _, definition := range definitions {
		p, err := parseDefinition(definition, o.protocol)
		if err != nil {
			continue
		}
		slots <- struct{}{}
		group.Add(1)
		go func(definition string, p proxy) {
			defer func() { <-slots; group.Done() }()
			if check(p, o) {
				mutex.Lock()
				working = append(working, definition)
				mutex.Unlock()
			}
		}(definition, p)
	}
	group.Wait()
	out := bufio.NewWriter(os.Stdout)
	for _, line := range working {
		out.WriteString(line + "\n")
	}
	out.Flush()
	fmt.Fprintf(os.Stderr, "working %d of %d\n", len(working), len(definitions))
}
